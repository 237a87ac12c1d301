// Arbitrary bytes as a settings file: reading never fails, and writing back every value read (plus one value
// made from the input itself) gives a file that reads back the same values and saves again unchanged.
#include "settings/ProfileFile.h"

#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace
{

struct Name {
    QString section;
    QString key;
};

const QList<Name>& names()
{
    static const QList<Name> list = [] {
        QList<Name> l;
        for (const char* key : { "IPftp", "UserFtp", "PassFtp", "DirFtp", "FileFilter", "Passiv", "DirLocal", "k" })
            l.append({ QStringLiteral("FTP"), QString::fromLatin1(key) });
        l.append({ QStringLiteral("x"), QStringLiteral("k") });
        l.append({ QStringLiteral("Other"), QStringLiteral("FileFilter") });
        return l;
    }();
    return list;
}

// A default no stored value can equal: reading gives back at most 2047 characters.
const QString kMissing = QString(2048, u'?');

} // namespace

// The regression tests include this file with their own PROFILE_FUZZ_CHECK, reporting instead of aborting.
#ifndef PROFILE_FUZZ_CHECK
#define PROFILE_FUZZ_CHECK(condition)                                                                                  \
    if (!(condition))                                                                                                  \
    std::abort()
#endif

void checkProfileRoundTrip(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ProfileFile file = ProfileFile::fromContents(bytes);

    QList<std::optional<QString>> expected;
    for (const Name& name : names()) {
        const QString value = file.readString(name.section, name.key, kMissing);
        PROFILE_FUZZ_CHECK(value.size() <= ProfileFile::maxValueLength || value == kMissing);
        file.readBool(name.section, name.key, false);
        expected.append(value == kMissing ? std::nullopt : std::optional<QString>(value));
    }
    for (qsizetype i = 0; i < names().size(); ++i) {
        if (expected[i])
            file.writeString(names()[i].section, names()[i].key, *expected[i]);
    }
    // The input's bytes taken as UTF-16 units: any unit at all, lone surrogates included.
    const QString units(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    file.writeString(QStringLiteral("FTP"), QStringLiteral("Fuzz"), units);

    const QByteArray saved = file.contents();
    ProfileFile again = ProfileFile::fromContents(saved);
    for (qsizetype i = 0; i < names().size(); ++i)
        PROFILE_FUZZ_CHECK(
            again.readString(names()[i].section, names()[i].key, kMissing) == expected[i].value_or(kMissing));
    PROFILE_FUZZ_CHECK(again.readString(QStringLiteral("FTP"), QStringLiteral("Fuzz"), kMissing)
        == units.left(ProfileFile::maxValueLength));

    for (qsizetype i = 0; i < names().size(); ++i) {
        if (expected[i])
            again.writeString(names()[i].section, names()[i].key, *expected[i]);
    }
    again.writeString(QStringLiteral("FTP"), QStringLiteral("Fuzz"), units);
    PROFILE_FUZZ_CHECK(again.contents() == saved);
}

#ifndef PROFILE_FUZZ_CHECK_ONLY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkProfileRoundTrip(data, size);
    return 0;
}
#endif
