/* The part of the MEX and MX C interface that gridflow's modules use, with 64-bit dimensions
   and the real and imaginary parts of an array apart. The in-process host provides it; MATLAB's
   libraries export some of its functions under the names of that interface's version, which
   MEX_INTERFACE_MATLAB_NAMES gives them (modules built without MATLAB's own headers). */
#ifndef MEX_INTERFACE_MEX_H
#define MEX_INTERFACE_MEX_H

#include <stddef.h>
#if !defined(__cplusplus)
#include <stdbool.h>
#endif

#if defined(__cplusplus)
extern "C" {
#endif

typedef size_t mwSize;
typedef size_t mwIndex;
typedef struct mxArray_tag mxArray;

typedef enum {
    mxUNKNOWN_CLASS,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

#if defined(MEX_INTERFACE_MATLAB_NAMES)
#define mxGetDimensions mxGetDimensions_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
#define mxCreateNumericArray mxCreateNumericArray_730
#endif

int mexPrintf(const char* format, ...);
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
void mexErrMsgTxt(const char* text);
void mexPrintAssertion(const char* test, const char* fname, int linenum, const char* message);
int mexAtExit(void (*exit_function)(void));
const char* mexFunctionName(void);

double* mxGetPr(const mxArray* array);
double* mxGetPi(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsLogicalScalarTrue(const mxArray* array);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid,
                              mxComplexity complexity);
void mxDestroyArray(mxArray* array);

#if defined(__cplusplus)
}
#endif

#endif
