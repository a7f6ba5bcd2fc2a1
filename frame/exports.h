// The two symbols a MEX module exports; everything else is hidden.
#ifndef FRAME_EXPORTS_H
#define FRAME_EXPORTS_H

#if defined(_WIN32)
#define MEX_EXPORT __declspec(dllexport)
#else
#define MEX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" MEX_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_release,
                                                      unsigned int* target_api_version);

#endif
