// The applet DLL's entry point: the Windows loader calls it on attach and
// detach. Module code has nothing to set up (no static constructors), so it only says yes.
extern "C" int __stdcall AEEModDllEntry(void *instance, unsigned long reason, void *reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;
}
