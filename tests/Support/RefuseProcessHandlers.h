#pragma once
// The system refusing the handlers of the process's end (at_quick_exit) and of forks
// (pthread_atfork), as it does without memory: the test program is linked with both wrapped
// (qel_add_process_handler_refusal in the tests' CMake file), so that the library's calls come here
// (RefuseProcessHandlers.cpp). The first calls are refused as the environment says, read at the
// first call (the library makes it while the program loads, before any test):
//   QEL_TEST_REFUSE_PROCESS_HANDLERS=Q,F  refuses the first Q calls of at_quick_exit and the first
//                                         F of pthread_atfork
// Every call is counted, refused or not.

namespace qeltest {

struct ProcessHandlerCalls {
  int quickExitAsked = 0;
  int quickExitRegistered = 0;
  int forkAsked = 0;
  int forkRegistered = 0;
};

ProcessHandlerCalls processHandlerCalls();

} // namespace qeltest
