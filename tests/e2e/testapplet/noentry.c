/* A shared library that loads fine but is no applet module: it has no
 * AEEMod_Load, so the handset must refuse it with a clear error. */
int NotAnEntry(int x) { return x + 1; }
