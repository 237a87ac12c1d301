#pragma once

#include <QByteArrayView>
#include <QImage>

// Decodes a JPEG with libjpeg. Anything the library cannot read cleanly (corrupt, truncated, not a JPEG,
// empty) gives a null image: the library's own error path would otherwise end the program.
class JpegImage
{
public:
    static QImage decode(QByteArrayView data);
};
