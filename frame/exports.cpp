#include "exports.h"

// Built by the R2016b release code against the interface with 64-bit dimensions.
void mexfilerequiredapiversion(unsigned int* built_by_release, unsigned int* target_api_version)
{
    *built_by_release = 0x2016b;
    *target_api_version = 0x07300000;
}
