// Answers of other modules parsed into a lookup table, then read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/VqLookupTable.h"
#include "framework/VqPeerModule.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    VqLookupTable table;
    VqPeerModule::ParseResponse(text.c_str(), &table);
    // The parsed count must stay within both the module's parameter limit and the table's own
    // capacity.
    if (table.GetCount() > VqPeerModule::kMaxParams || table.GetCount() > table.GetCapacity()) std::abort();
    for (int i = 0; i < table.GetCount(); ++i) {
        const VqLookupTable::VqTableEntry* entry = table.GetEntry(i);
        // Looking up each entry's tag must give back that same index, so no tag may appear twice.
        if (table.hasTag(entry->GetTag()) != i) std::abort();
        // A small buffer, so that longer values test the copy's size limit.
        char buffer[8];
        table.GetValue(entry->GetTag(), buffer, sizeof buffer);
    }
    // Any input must yield a vqstatus entry, and no value may be longer than the input.
    if (!table.GetValue("vqstatus") || table.GetMaxValueLenth() > static_cast<int>(size)) std::abort();
    table.Clear();
    // Clear must empty the table and reset it to its default capacity.
    if (table.GetCount() != 0 || table.GetCapacity() != VqLookupTable::kDefaultSize) std::abort();
    return 0;
}
