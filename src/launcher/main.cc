// Process entry. The command line is never read: the launcher starts its
// program the same way whatever it was given.
#include "launcher/recorded_start.h"
#include "os/os.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RealOs os;
  RunRecordedLauncher(os);
  return 0;
}
#else
int main() {
  RealOs os;
  RunRecordedLauncher(os);
  return 0;
}
#endif
