#include "settings/ProfileWriter.h"

#include "settings/ProfileValue.h"

#include <algorithm>

namespace
{
// A stretch of the original bytes replaced: a value in place, or a key line inserted where `at` and `resumeAt` meet.
struct Patch {
    qsizetype at;
    qsizetype resumeAt;
    QByteArray text;
    bool newLine;
};

struct NewSection {
    QString name;
    QByteArray lines;
};

// What the writes change: patches of the file in the order of the file, and the sections it does not have yet, in
// the order their first write names them.
struct Changes {
    std::vector<Patch> patches;
    std::vector<NewSection> newSections;
};

Changes changesFor(const ProfileReader& file, const std::vector<ProfileWriter::Write>& writes)
{
    const QByteArray eol = file.lineEnding();
    Changes changes;
    for (const ProfileWriter::Write& write : writes) {
        const QByteArray value = ProfileValue::encode(write.value).toUtf8();
        const QByteArray line = write.key.toUtf8() + '=' + value + eol;
        const ProfileReader::Location loc = file.locate(write.section, write.key);
        if (loc.keyFound) {
            changes.patches.push_back({ loc.valueBegin, loc.valueEnd, value, false });
        } else if (loc.sectionFound) {
            changes.patches.push_back({ loc.insertAt, loc.insertAt, line, true });
        } else {
            std::vector<NewSection>& sections = changes.newSections;
            auto it = std::find_if(sections.begin(), sections.end(),
                [&](const NewSection& s) { return ProfileReader::sameName(s.name, write.section); });
            if (it == sections.end())
                it = sections.insert(sections.end(), { write.section, QByteArray() });
            it->lines += line;
        }
    }
    std::stable_sort(
        changes.patches.begin(), changes.patches.end(), [](const Patch& a, const Patch& b) { return a.at < b.at; });
    return changes;
}

// The file's bytes with the changes made, the original converted to UTF-8 where it was not.
QByteArray applied(const ProfileReader& file, const Changes& changes)
{
    const QByteArray eol = file.lineEnding();
    const QByteArray& data = file.data();
    const qsizetype bodyStart = file.bodyStart();
    const auto appendOriginal = [&](QByteArray& out, qsizetype begin, qsizetype end) {
        ProfileEncoding::appendAsUtf8(out, QByteArrayView(data.constData() + begin, end - begin), file.encoding());
    };
    QByteArray out;
    out.reserve(data.size() + data.size() / (file.encoding() == ProfileEncoding::Utf8 ? 16 : 2) + 256);
    out.append(data.constData(), bodyStart);
    // New lines start on a line of their own, even after a last line without a line ending; a carriage return
    // that ends the file already is the first half of one.
    const auto startLine = [&] {
        if (out.endsWith('\r'))
            out += '\n';
        else if (out.size() > bodyStart && !out.endsWith('\n'))
            out += eol;
    };
    qsizetype cursor = bodyStart;
    for (const Patch& patch : changes.patches) {
        appendOriginal(out, cursor, patch.at);
        if (patch.newLine)
            startLine();
        out += patch.text;
        cursor = patch.resumeAt;
    }
    appendOriginal(out, cursor, data.size());
    for (const NewSection& section : changes.newSections) {
        startLine();
        out += '[' + section.name.toUtf8() + ']' + eol + section.lines;
    }
    return out;
}
} // namespace

QByteArray ProfileWriter::apply(const ProfileReader& file, const std::vector<Write>& writes)
{
    return applied(file, changesFor(file, writes));
}
