// The start-up benchmark's own eye on the screen: it watches the X display and reports when a
// top-level window first shows page content, whatever the program inside says about itself. It
// treats every program alike, since it sees only pixels.
//
// It connects, starts listening for windows being mapped, prints "ready" and then polls the area of
// each mapped top-level window every interval through shared memory. A window shows content once at
// least --min-pixels of its pixels differ from the colour most of it has, and those pixels are not all
// one colour: a frame that is half the window's fill and half the black below it is still only a
// fill. Then it prints "content <CLOCK_MONOTONIC ns> <pixels that differ>" and ends with status 0;
// with nothing seen within --limit it prints "none" and ends with status 1.
//
//   paint_probe [--min-pixels 100] [--interval-ms 2] [--limit 60] [--frame FILE]
//
// --frame writes the frame it counted as content to FILE (binary PPM), to see what it saw.
//
// Start it before the program, wait for "ready": windows mapped before that are not watched.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr long long OPEN_LIMIT_NS = 10'000'000'000LL;

struct Options {
    char const* frame_file = nullptr;
    long min_pixels = 100;
    long interval_ms = 2;
    long limit_seconds = 60;
};

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Every window is read from the root window's framebuffer: without a compositor that is what the
// screen shows, and it has one depth whatever visual the program chose for its window. One segment of
// the screen's size holds any window's area; only that area is copied, so that the probe's own work
// between two looks stays small beside the program's.
class ScreenGrabber {
public:
    explicit ScreenGrabber(Display* display)
        : m_display(display)
    {
        int const screen = DefaultScreen(display);
        m_width = DisplayWidth(display, screen);
        m_height = DisplayHeight(display, screen);
        m_image = create_image(m_width, m_height);
        if (m_image == nullptr)
            return;
        m_segment.shmid
            = shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * m_height, IPC_CREAT | 0600);
        if (m_segment.shmid < 0)
            return;
        m_segment.shmaddr = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        // Marked for removal at once, so that a probe that is killed leaves no segment behind.
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        if (m_segment.shmaddr == reinterpret_cast<char*>(-1))
            return;
        m_image->data = m_segment.shmaddr;
        m_segment.readOnly = False;
        m_attached = XShmAttach(display, &m_segment) != 0;
        XSync(display, False);
    }

    ~ScreenGrabber()
    {
        if (m_attached)
            XShmDetach(m_display, &m_segment);
        release(m_image);
        if (m_segment.shmaddr != nullptr && m_segment.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(m_segment.shmaddr);
    }

    ScreenGrabber(ScreenGrabber const&) = delete;
    ScreenGrabber& operator=(ScreenGrabber const&) = delete;

    bool ready() const { return m_attached && m_image->bits_per_pixel == 32; }

    // The part of `area` on screen, or an empty one.
    Area clip(Area area) const
    {
        int const left = std::max(area.x, 0);
        int const top = std::max(area.y, 0);
        int const right = std::min(area.x + area.width, m_width);
        int const bottom = std::min(area.y + area.height, m_height);
        if (right <= left || bottom <= top)
            return {};
        return { left, top, right - left, bottom - top };
    }

    // Reads `area` (on screen, not empty) into the segment; pixel() then reads it from (0, 0).
    bool grab(Area area)
    {
        if (m_image->width != area.width || m_image->height != area.height) {
            XImage* resized = create_image(area.width, area.height);
            if (resized == nullptr)
                return false;
            resized->data = m_segment.shmaddr;
            release(m_image);
            m_image = resized;
        }
        return XShmGetImage(m_display, DefaultRootWindow(m_display), m_image, area.x, area.y, AllPlanes) != 0;
    }

    std::uint32_t pixel(int x, int y) const
    {
        std::uint32_t value;
        std::memcpy(&value, m_image->data + static_cast<std::ptrdiff_t>(y) * m_image->bytes_per_line + x * 4, 4);
        return value & 0x00ffffffu;
    }

private:
    XImage* create_image(int width, int height)
    {
        int const screen = DefaultScreen(m_display);
        return XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen), ZPixmap,
            nullptr, &m_segment, width, height);
    }

    // The segment outlives every image that points into it.
    static void release(XImage* image)
    {
        if (image == nullptr)
            return;
        image->data = nullptr;
        XDestroyImage(image);
    }

    Display* m_display;
    XShmSegmentInfo m_segment {};
    XImage* m_image = nullptr;
    bool m_attached = false;
    int m_width = 0;
    int m_height = 0;
};

// The colour most of the area has, from a grid of samples: counting every pixel would take longer
// than the interval on a large window.
std::uint32_t dominant_colour(ScreenGrabber const& grabber, Area area)
{
    constexpr int STEP = 7;
    std::vector<std::uint32_t> samples;
    samples.reserve(static_cast<std::size_t>(area.width / STEP + 1) * (area.height / STEP + 1));
    for (int y = 0; y < area.height; y += STEP) {
        for (int x = 0; x < area.width; x += STEP)
            samples.push_back(grabber.pixel(x, y));
    }
    std::ranges::sort(samples);
    std::uint32_t best = samples.front();
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        while (j < samples.size() && samples[j] == samples[i])
            ++j;
        if (j - i > best_count) {
            best_count = j - i;
            best = samples[i];
        }
        i = j;
    }
    return best;
}

// The pixels of the grabbed area that differ from its dominant colour, or 0 when they are all one
// colour.
long content_pixels(ScreenGrabber const& grabber, Area area)
{
    std::uint32_t const fill = dominant_colour(grabber, area);
    long differing = 0;
    bool several_colours = false;
    std::uint32_t first_other = 0;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            std::uint32_t const value = grabber.pixel(x, y);
            if (value == fill)
                continue;
            if (differing == 0)
                first_other = value;
            else if (value != first_other)
                several_colours = true;
            ++differing;
        }
    }
    return several_colours ? differing : 0;
}

void write_frame(ScreenGrabber const& grabber, Area area, char const* path)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return;
    std::fprintf(file, "P6\n%d %d\n255\n", area.width, area.height);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            std::uint32_t const value = grabber.pixel(x, y);
            unsigned char const rgb[3] = { static_cast<unsigned char>(value >> 16),
                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value) };
            std::fwrite(rgb, 1, 3, file);
        }
    }
    std::fclose(file);
}

long long monotonic_ns()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool parse_number(std::string_view text, long& value)
{
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc {} && end == text.data() + text.size() && value > 0;
}

bool parse_options(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view const name = argv[i];
        if (name == "--frame" && i + 1 < argc) {
            options.frame_file = argv[++i];
            continue;
        }
        long* target = name == "--min-pixels" ? &options.min_pixels
            : name == "--interval-ms"         ? &options.interval_ms
            : name == "--limit"               ? &options.limit_seconds
                                              : nullptr;
        if (target == nullptr || i + 1 >= argc || !parse_number(argv[i + 1], *target))
            return false;
        ++i;
    }
    return true;
}

// The windows being watched: mapped top-level windows, by id. Menus and tooltips (override-redirect)
// are not a page.
void follow_event(Display* display, XEvent const& event, std::map<Window, Area>& windows)
{
    switch (event.type) {
    case MapNotify: {
        XWindowAttributes attributes {};
        if (!event.xmap.override_redirect && XGetWindowAttributes(display, event.xmap.window, &attributes))
            windows[event.xmap.window] = { attributes.x, attributes.y, attributes.width, attributes.height };
        break;
    }
    case ConfigureNotify:
        if (auto found = windows.find(event.xconfigure.window); found != windows.end())
            found->second = { event.xconfigure.x, event.xconfigure.y, event.xconfigure.width, event.xconfigure.height };
        break;
    case UnmapNotify:
        windows.erase(event.xunmap.window);
        break;
    case DestroyNotify:
        windows.erase(event.xdestroywindow.window);
        break;
    default:
        break;
    }
}

// Returns the exit status; the grabber goes before the display it was attached through.
int watch(Display* display, Options const& options)
{
    ScreenGrabber grabber(display);
    if (!grabber.ready()) {
        std::fprintf(stderr, "paint_probe: cannot share the screen's image (%s)\n", std::strerror(errno));
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<Window, Area> windows;
    long long const deadline = monotonic_ns() + options.limit_seconds * 1000000000LL;
    timespec const interval { 0, options.interval_ms * 1000000L };
    while (monotonic_ns() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            follow_event(display, event, windows);
        }
        for (auto const& [window, placed] : windows) {
            Area const area = grabber.clip(placed);
            if (area.width == 0 || !grabber.grab(area))
                continue;
            // The moment the image was read back: the content was on screen by then.
            long long const seen = monotonic_ns();
            if (long const pixels = content_pixels(grabber, area); pixels >= options.min_pixels) {
                std::printf("content %lld %ld\n", seen, pixels);
                std::fflush(stdout);
                if (options.frame_file != nullptr)
                    write_frame(grabber, area, options.frame_file);
                return 0;
            }
        }
        nanosleep(&interval, nullptr);
    }
    std::printf("none\n");
    std::fflush(stdout);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(
            stderr, "usage: paint_probe [--min-pixels N] [--interval-ms N] [--limit SECONDS] [--frame FILE]\n");
        return 2;
    }
    // The display server may be busy taking down the last program's connections; it is asked again
    // for a while before the probe gives up.
    Display* display = XOpenDisplay(nullptr);
    for (long long const end = monotonic_ns() + OPEN_LIMIT_NS; display == nullptr && monotonic_ns() < end;) {
        timespec const pause { 0, 10'000'000 };
        nanosleep(&pause, nullptr);
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        std::fprintf(stderr, "paint_probe: cannot open the display\n");
        return 2;
    }
    int status = 2;
    if (XShmQueryExtension(display))
        status = watch(display, options);
    else
        std::fprintf(stderr, "paint_probe: the display has no shared-memory extension\n");
    XCloseDisplay(display);
    return status;
}
