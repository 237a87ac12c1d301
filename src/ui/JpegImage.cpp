#include "ui/JpegImage.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace
{

// A picture larger than this is refused rather than allocated; the program only shows small images.
constexpr unsigned long kMaxPixels = 16UL * 1024 * 1024;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's default error_exit calls exit(); jump back to the decoder instead.
[[noreturn]] void jumpOnError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (for example "premature end of data") are counted by the library and judged by the caller;
// nothing is printed.
void discardMessage(j_common_ptr) { }

// Everything with a destructor stays outside this frame: a longjmp out of libjpeg skips destructors,
// so the frame only holds plain C structs and the image is owned by the caller.
bool decodeInto(const unsigned char* bytes, unsigned long size, QImage& image)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpOnError;
    errors.pub.output_message = discardMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);

    const bool fits = cinfo.output_components == 3 && cinfo.output_width > 0 && cinfo.output_height > 0
        && static_cast<unsigned long>(cinfo.output_width) * cinfo.output_height <= kMaxPixels;
    if (fits)
        image = QImage(
            static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), QImage::Format_RGB888);
    if (!fits || image.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // A truncated or damaged stream is only a warning to libjpeg, which fills the rest with grey;
    // such a picture is refused as a whole.
    const bool clean = cinfo.err->num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return clean;
}

} // namespace

QImage JpegImage::decode(QByteArrayView data)
{
    if (data.isEmpty())
        return {};
    QImage image;
    if (!decodeInto(
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()), image))
        return {};
    return image;
}
