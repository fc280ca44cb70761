// ASan insists on being the first library loaded, and the umockdev preload library comes
// before it. The check is all that is switched off; leak detection keeps working.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
