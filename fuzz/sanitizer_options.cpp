// The fuzz targets stop at the first report of the undefined-behaviour checker, so that libFuzzer
// keeps the input as a crash: the folder libraries are built without -fno-sanitize-recover, and a
// report that lets the run go on would only scroll past.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
