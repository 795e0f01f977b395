/*
 * Copies a rectangle of the root window into a packed RGB image. grab() clips the area to the
 * screen, tries grabShared() and falls back to XGetImage when that returns null, then convert()
 * brings the colour channels to 8 bits. The two paths hold their pixels differently: a shared
 * image lies in a memory segment released with shmdt, while XDestroyImage frees the pixels of a
 * plain one. Since the root window is read, whatever covers the area on screen is in the picture.
 */
#include "deskhand/ComputerError.h"
#include "deskhand/X11Desktop.h"
#include "deskhand/X11Support.h"

#include <X11/extensions/XShm.h>
#include <algorithm>
#include <bit>
#include <cmath>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace deskhand {
namespace {
// One colour channel of a pixel: where its bits sit and how to widen them to 8 bits.
struct Channel {
    int shift = 0;
    unsigned long maximum = 0;

    // Mask 0xf800 gives shift 11 and maximum 31. A zero mask leaves maximum at 0, which value()
    // tests to avoid dividing by zero; counting its trailing zeros would also give a shift as wide
    // as the type.
    explicit Channel(unsigned long mask)
    {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        maximum = mask >> shift;
    }
    char value(unsigned long pixel, unsigned long mask) const
    {
        if (maximum == 0) return 0;
        const unsigned long v = (pixel & mask) >> shift;
        // Scales to 0-255 with rounding: in a 5-bit channel 16 becomes (16 * 255 + 15) / 31 = 132,
        // and 31 becomes 255.
        return char(maximum == 255 ? v : (v * 255 + maximum / 2) / maximum);
    }
};

Image convert(XImage* image, const Visual* visual)
{
    const unsigned long redMask = image->red_mask ? image->red_mask : visual->red_mask;
    const unsigned long greenMask = image->green_mask ? image->green_mask : visual->green_mask;
    const unsigned long blueMask = image->blue_mask ? image->blue_mask : visual->blue_mask;
    const Channel red(redMask), green(greenMask), blue(blueMask);
    Image result;
    result.width = image->width;
    result.height = image->height;
    result.rgb.resize(qsizetype(image->width) * image->height * 3);
    char* out = result.rgb.data();
    // The common case (32-bit pixels in this machine's byte order) is read directly; Xlib's
    // per-pixel reader covers every other layout.
    const bool direct = image->bits_per_pixel == 32 &&
                        image->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    for (int y = 0; y < image->height; ++y) {
        // Rows advance by bytes_per_line, not by width, because a row may end in padding.
        const auto* row = reinterpret_cast<const quint32*>(image->data + qsizetype(y) * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
            *out++ = red.value(pixel, redMask);
            *out++ = green.value(pixel, greenMask);
            *out++ = blue.value(pixel, blueMask);
        }
    }
    return result;
}

// Shared memory spares a copy through the socket; only a local server can attach it.
XImage* grabShared(Display* d, int x, int y, int width, int height, XShmSegmentInfo* segment)
{
    if (!XShmQueryExtension(d)) return nullptr;
    const int screen = DefaultScreen(d);
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                    segment, unsigned(width), unsigned(height));
    if (!image) return nullptr;
    segment->shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
    if (segment->shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    segment->shmaddr = image->data = static_cast<char*>(shmat(segment->shmid, nullptr, 0));
    segment->readOnly = False;
    bool attached = false;
    // shmat reports failure as -1, not null, so the address is compared with that value here and
    // in the cleanup below.
    if (segment->shmaddr != reinterpret_cast<char*>(-1)) {
        // The server reports a refused attach as an X error, apart from the call's return value,
        // so both have to be checked.
        x11::ErrorTrap trap(d);
        attached = XShmAttach(d, segment) && !trap.failed();
    }
    // Removed now, freed once both sides have detached, even if we never get there.
    shmctl(segment->shmid, IPC_RMID, nullptr);
    bool grabbed = false;
    if (attached) {
        x11::ErrorTrap trap(d);
        grabbed = XShmGetImage(d, DefaultRootWindow(d), image, x, y, AllPlanes) && !trap.failed();
        // The server's side is detached here, but the local mapping stays on success because the
        // caller still has to read the pixels.
        XShmDetach(d, segment);
        XSync(d, False);
    }
    if (grabbed) return image;
    // The mapping and the image are released here, so a null return leaves the caller nothing to
    // free.
    if (segment->shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment->shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
}
} // namespace

Image X11Desktop::grab(const Rect& area)
{
    requireDisplay();
    Display* d = m_display;
    const Screen* screen = DefaultScreenOfDisplay(d);
    // Edges round outward so that partly covered pixels are included: x 10.4 with width 20 gives
    // 10 to 31. Parts beyond the screen are cut off: x -30 with width 100 gives 0 to 70.
    const int left = std::max(0, int(std::floor(std::max(area.x, -1e9))));
    const int top = std::max(0, int(std::floor(std::max(area.y, -1e9))));
    const int right = std::min(WidthOfScreen(screen), int(std::ceil(std::min(area.x + area.width, 1e9))));
    const int bottom = std::min(HeightOfScreen(screen), int(std::ceil(std::min(area.y + area.height, 1e9))));
    if (right <= left || bottom <= top)
        throw ComputerError(QStringLiteral("Capture indisponible : la fenêtre est hors de l'écran."));

    XShmSegmentInfo segment{};
    segment.shmaddr = reinterpret_cast<char*>(-1);
    XImage* image = grabShared(d, left, top, right - left, bottom - top, &segment);
    const bool shared = image != nullptr;
    if (!image) {
        x11::ErrorTrap trap(d);
        image = XGetImage(d, DefaultRootWindow(d), left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes,
                          ZPixmap);
        if (trap.failed() && image) {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    // m_lost refuses the picture even when an image came back, so a shared or plain image may have
    // to be released before the throw.
    if (!image || m_lost) {
        if (image && shared) shmdt(segment.shmaddr);
        if (image) {
            if (shared) image->data = nullptr;
            XDestroyImage(image);
        }
        throw ComputerError(QStringLiteral("Capture indisponible : le serveur X n'a pas rendu l'image de l'écran."));
    }
    // The pixels are copied out here, so the segment must stay mapped until convert() returns.
    Image result = convert(image, DefaultVisual(d, DefaultScreen(d)));
    if (shared) {
        shmdt(segment.shmaddr);
        image->data = nullptr;
    }
    XDestroyImage(image);
    return result;
}

} // namespace deskhand
