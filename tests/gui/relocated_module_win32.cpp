// A DLL linked for the image base of the program that loads it, so that Windows must load it
// elsewhere: a failure thrown through it shows in the report at an address it was not built for.
// Its one function calls back into the program, which throws; the program records the throw.

// Counted after the call, so that the call is no tail call: this function's frame stays on the
// stack, between the program's.
static volatile int calls_made = 0;

extern "C" __declspec(dllexport) int call_through_relocated_module(void (*call)()) {
  call();
  calls_made = calls_made + 1;
  return calls_made;
}
