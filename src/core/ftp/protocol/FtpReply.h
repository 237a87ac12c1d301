#pragma once

#include <QString>

// One whole reply of an FTP server: the three-digit code and the text after the code of each line, the lines
// joined by "\n".
struct FtpReply {
    int code = 0;
    QString text;

    bool isPreliminary() const { return code / 100 == 1; }
    bool isPositiveCompletion() const { return code / 100 == 2; }
};
