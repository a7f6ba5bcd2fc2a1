// Host code built for each instruction level that the kernels' loops are built for: the file
// that FRACFLOW_ON_HOST_CODE names, included once per level, each time in a namespace of its own
// (baseline, avx2, avx512) in which FRACFLOW_ON_HOST_REGISTER_BYTES is the width of the level's
// vector registers. Included inside fracflow::on_host once for each such file: no include guard.
#if defined(CPU_RUNTIME_INSTRUCTION_LEVELS) || !defined(__AVX2__)
#define FRACFLOW_ON_HOST_REGISTER_BYTES 16
#elif defined(__AVX512F__)
#define FRACFLOW_ON_HOST_REGISTER_BYTES 64
#else
#define FRACFLOW_ON_HOST_REGISTER_BYTES 32
#endif
namespace baseline {
#include FRACFLOW_ON_HOST_CODE
}  // namespace baseline
#undef FRACFLOW_ON_HOST_REGISTER_BYTES
#if defined(CPU_RUNTIME_INSTRUCTION_LEVELS)
#define FRACFLOW_ON_HOST_REGISTER_BYTES 32
CPU_RUNTIME_BEGIN_AVX2
namespace avx2 {
#include FRACFLOW_ON_HOST_CODE
}  // namespace avx2
CPU_RUNTIME_END_TARGET
#undef FRACFLOW_ON_HOST_REGISTER_BYTES
#define FRACFLOW_ON_HOST_REGISTER_BYTES 64
CPU_RUNTIME_BEGIN_AVX512
namespace avx512 {
#include FRACFLOW_ON_HOST_CODE
}  // namespace avx512
CPU_RUNTIME_END_TARGET
#undef FRACFLOW_ON_HOST_REGISTER_BYTES
#endif
#undef FRACFLOW_ON_HOST_CODE

// The address of a function of that code, of the level the launches' loops take.
#if !defined(FRACFLOW_ON_HOST_AT_LEVEL)
#if defined(CPU_RUNTIME_INSTRUCTION_LEVELS)
#define FRACFLOW_ON_HOST_AT_LEVEL(name) ::cpu_runtime::at_instruction_level(&baseline::name, &avx2::name, &avx512::name)
#else
#define FRACFLOW_ON_HOST_AT_LEVEL(name) (&baseline::name)
#endif
#endif
