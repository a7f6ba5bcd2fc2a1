// Octave's MEX interface has no mexPrintAssertion. This one ends the call with an error that
// reads like MATLAB's assertion report.
#include "mex.h"

#include <cstdio>

extern "C" void mexPrintAssertion(const char* test, const char* fname, int linenum,
                                  const char* message)
{
    char report[1024];
    std::snprintf(report, sizeof report, "Assertion failed: %s, at line %d of file \"%s\".\n%s",
                  test, linenum, fname, message);
    mexErrMsgTxt(report);
}
