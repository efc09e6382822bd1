// platform/win32/dll_main.cpp: the DLL's entry point; the library wants no thread start and end
// notifications (a thread's end reaches it through a fiber-local-storage callback instead).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
