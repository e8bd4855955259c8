// libFuzzer over game records: whatever a client sends as a record, the replay core plays
// it (or refuses it) within bounds, with no memory error or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "replay/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RecordOutcome o = PlayRecord(std::string(reinterpret_cast<const char*>(data), size));
    if (o.status == RecordOutcome::kFinished && (o.rating < 0 || o.rating > 1024))
        __builtin_trap();
    return 0;
}
