#pragma once

#include "ftp/FtpError.h"

#include <QDir>

// A local file that could not be sent: it would not open (or is no regular file), a read failed, or it changed
// while it was sent. The operator's text is made from the kind in upload/; message() keeps the library's words.
class FtpLocalFileError : public FtpError
{
public:
    enum class Kind { Open, NotRegular, Read, Changed };

    FtpLocalFileError(Kind kind, const QString& path, const QString& reason = {})
        : FtpError(englishText(kind, QDir::toNativeSeparators(path), reason))
        , m_kind(kind)
        , m_path(QDir::toNativeSeparators(path))
        , m_reason(reason)
    {
    }

    Kind kind() const { return m_kind; }
    // In the system's separators.
    const QString& path() const { return m_path; }
    // The system's reason, where there is one.
    const QString& reason() const { return m_reason; }
    Recovery recovery() const override { return Recovery::Local; }

private:
    static QString englishText(Kind kind, const QString& path, const QString& reason)
    {
        switch (kind) {
        case Kind::Open:
        case Kind::NotRegular:
            return QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason);
        case Kind::Read:
            return QStringLiteral("Cannot read file \"%1\". %2").arg(path, reason);
        case Kind::Changed:
            break;
        }
        return QStringLiteral("The file \"%1\" changed while it was being sent.").arg(path);
    }

    Kind m_kind;
    QString m_path;
    QString m_reason;
};
