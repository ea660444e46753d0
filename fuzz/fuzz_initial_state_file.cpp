// libFuzzer harness: see fuzzentry::initialStateFile for the input layout.
#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzentry::initialStateFile(data, size);
}
