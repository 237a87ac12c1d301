#pragma once

// Shared by the FTP fuzz targets. The regression tests define FTP_FUZZ_CHECK themselves, reporting instead of
// aborting, and FTP_FUZZ_CHECK_ONLY to leave out the fuzzer entry points.
#include <QString>
#include <cstdint>
#include <cstdlib>

#ifndef FTP_FUZZ_CHECK
#define FTP_FUZZ_CHECK(condition)                                                                                      \
    if (!(condition))                                                                                                  \
    std::abort()
#endif

// The input read as UTF-8 text and as UTF-16 units (any unit at all, lone surrogates included).
template <typename Check> void checkBothReadings(const uint8_t* data, size_t size, Check check)
{
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    check(QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2)));
}
