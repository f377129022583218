/* Stands in for kernel32's ProcessIdToSessionId in a setup program built for the test: every
   process but the caller runs in the next session. Wine runs all of a user's processes in one
   session, so a second sign-in of the same user cannot be made otherwise. */
#include <windows.h>

__declspec(dllexport) BOOL WINAPI session_of(DWORD process, DWORD* session) {
  if (!ProcessIdToSessionId(process, session)) return FALSE;
  if (process != GetCurrentProcessId()) *session += 1;
  return TRUE;
}
