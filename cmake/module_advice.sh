# module_advice.sh: sourced by the module checks (check_module_objects,
# check_module_symbols, check_dll). What a module does instead of reaching a
# symbol outside itself: a C library call becomes its helper, through the
# table the platform hands to AEEMod_Load (aee_helpers.h); what has no helper
# says what to write instead. One place, so every form's failure reads alike.

# advise SYMBOL: one line of advice for a symbol a module must not import.
# A leading underscore (32-bit Windows decorates C names so) and an __imp_
# prefix (a dllimport) are taken off first.
advise() {
  local s=$1
  s=${s#__imp_}
  case "$s" in
    _Z*|__Z*|__cxa_*|__gxx_*|__aeabi_*|__stack_chk_*|_Unwind_*|__udiv*|__div*|__mod*|__umod*) ;;
    _*) s=${s#_} ;;
  esac
  s=${s%%@*}
  case "$s" in
    strlen) echo "use STRLEN through the helper table (g_helpers->strlen)" ;;
    wcslen) echo "use WSTRLEN through the helper table (g_helpers->wstrlen)" ;;
    malloc|calloc|realloc|aligned_alloc) echo "use MALLOC through the helper table (zero-filled, tagged with file and line)" ;;
    free) echo "use FREE through the helper table" ;;
    sprintf|snprintf|vsprintf|vsnprintf) echo "use SPRINTF through the helper table" ;;
    printf|vprintf|puts|putchar|fprintf|fputs|fwrite|write|perror) echo "use DBGPRINTF through the helper table (the developer's console, never the user's screen)" ;;
    mbstowcs|mbsrtowcs|btowc) echo "use STRTOWSTR (bytes widened one to one) or STREXPAND (Shift-JIS) through the helper table" ;;
    wcscat|wcsncat|wcslcat|wcscpy|wcsncpy) echo "use WSTRLCAT through the helper table (it never writes past the buffer)" ;;
    memcpy|memmove|memset|memcmp|strcpy|strncpy|strcat|strncat|strcmp|strncmp|strchr|strstr|bzero)
      echo "there is no C library and no helper for $s: write the loop (the compiler may call $s itself for a large struct copy or clear: copy or clear the fields, or build with -fno-tree-loop-distribute-patterns)" ;;
    _Znw*|_Zna*) echo "operator new needs the C++ runtime: take the block from MALLOC and construct it in place" ;;
    _Zdl*|_Zda*) echo "operator delete needs the C++ runtime: FREE the block (give the class no destructor that matters)" ;;
    __cxa_atexit|atexit|__cxa_finalize|__dso_handle) echo "a static object with a destructor: nothing runs it; keep such state in the applet's record" ;;
    __cxa_guard_*) echo "a function-local static initialised at run time: keep the value in the applet's record" ;;
    __cxa_pure_virtual|__cxa_deleted_virtual) echo "a pure virtual call needs the C++ runtime: give the function a body" ;;
    __gxx_personality_*|_Unwind_*|__cxa_throw|__cxa_begin_catch|__cxa_end_catch|__cxa_allocate_exception)
      echo "exceptions need the C++ runtime: module code is built -fno-exceptions; return a code instead" ;;
    __stack_chk_*) echo "the stack protector needs the C library: module code is built -fno-stack-protector" ;;
    __aeabi_*div*|__aeabi_*mod*|__udiv*|__div*|__mod*|__umod*)
      echo "a division the core cannot do alone calls the compiler's runtime: divide by a power of two (a shift), or keep a count instead" ;;
    __aeabi_mem*) echo "the compiler called a memory routine of its runtime for a copy or clear: copy or clear the fields one by one" ;;
    *) echo "a module imports nothing: reach it through the helper table if it is a C library service (aee_helpers.h lists them), or define it in the module" ;;
  esac
}
