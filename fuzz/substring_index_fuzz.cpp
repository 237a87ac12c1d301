// The filter matcher's answers against a plain substring search: for every needle, the suffix automaton says
// "contained" exactly when a search through the text finds it.
#include "catalog/SubstringIndex.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// The regression tests include this file with their own SUBSTRING_FUZZ_CHECK, reporting instead of aborting.
#ifndef SUBSTRING_FUZZ_CHECK
#define SUBSTRING_FUZZ_CHECK(condition)                                                                                \
    if (!(condition))                                                                                                  \
    std::abort()
#endif

namespace
{
void checkNeedle(const SubstringIndex& index, std::string_view text, std::string_view needle)
{
    SUBSTRING_FUZZ_CHECK(
        index.contains(QByteArrayView(needle.data(), qsizetype(needle.size()))) == (text.find(needle) != text.npos));
}
} // namespace

// First byte: the text's length; then the text; then needles, each as three bytes (where in the text it starts,
// how many of the text's bytes it takes, how many further input bytes follow) and those bytes. Needles built
// from the text's own runs reach the "found" answer and its near misses, which random bytes seldom do.
void checkSubstringIndex(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view text = input.substr(0, data[0]);
    const SubstringIndex index(QByteArrayView(text.data(), qsizetype(text.size())));

    // Every run of the text starts one of its suffixes, so all runs are found when every suffix is. A suffix with
    // one more byte is the nearest miss; searching for those is cubic in the text, hence only on shorter texts.
    for (std::size_t from = 0; from <= text.size(); ++from) {
        SUBSTRING_FUZZ_CHECK(index.contains(QByteArrayView(text.data() + from, qsizetype(text.size() - from))));
        if (text.size() <= 64) {
            for (const char next : { '\0', 'a', '\xff' })
                checkNeedle(index, text, std::string(text.substr(from)) + next);
        }
    }

    std::string_view rest = input.substr(text.size());
    while (rest.size() >= 3) {
        const std::size_t from = std::size_t(uint8_t(rest[0])) % (text.size() + 1);
        const std::size_t taken = uint8_t(rest[1]);
        const std::size_t added = uint8_t(rest[2]);
        rest.remove_prefix(3);
        const std::string_view tail = rest.substr(0, added);
        rest.remove_prefix(tail.size());
        checkNeedle(index, text, std::string(text.substr(from, taken)) + std::string(tail));
    }
}

#ifndef SUBSTRING_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkSubstringIndex(data, size);
    return 0;
}
#endif
