/* Three exported functions for the export-name tests. */
__declspec(dllexport) int KvAdd(int a, int b) { return a + b; }
__declspec(dllexport) int KvNegate(int a) { return -a; }
__declspec(dllexport) const char *kv_version_text(void) { return "1.0"; }

int KvHidden(void) { return 7; } /* not exported */
