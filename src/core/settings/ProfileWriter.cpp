#include "settings/ProfileWriter.h"

#include "settings/ProfileValue.h"

#include <algorithm>

QByteArray ProfileWriter::apply(const ProfileReader& file, const std::vector<Write>& writes)
{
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
    const QByteArray eol = file.lineEnding();
    std::vector<Patch> patches;
    std::vector<NewSection> newSections;
    for (const Write& write : writes) {
        const QByteArray value = ProfileValue::encode(write.value).toUtf8();
        const QByteArray line = write.key.toUtf8() + '=' + value + eol;
        const ProfileReader::Location loc = file.locate(write.section, write.key);
        if (loc.keyFound) {
            patches.push_back({ loc.valueBegin, loc.valueEnd, value, false });
        } else if (loc.sectionFound) {
            patches.push_back({ loc.insertAt, loc.insertAt, line, true });
        } else {
            auto it = std::find_if(newSections.begin(), newSections.end(),
                [&](const NewSection& s) { return ProfileReader::sameName(s.name, write.section); });
            if (it == newSections.end())
                it = newSections.insert(newSections.end(), { write.section, QByteArray() });
            it->lines += line;
        }
    }
    std::stable_sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.at < b.at; });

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
    for (const Patch& patch : patches) {
        appendOriginal(out, cursor, patch.at);
        if (patch.newLine)
            startLine();
        out += patch.text;
        cursor = patch.resumeAt;
    }
    appendOriginal(out, cursor, data.size());
    for (const NewSection& section : newSections) {
        startLine();
        out += '[' + section.name.toUtf8() + ']' + eol + section.lines;
    }
    return out;
}
