/*
 * Draws a one-line progress display on standard error when that is a terminal, and keeps it apart
 * from text on std::cout. attach puts a ClearingBuffer in front of std::cout's buffer if both
 * streams share a terminal, so that output first wipes the bar; detach puts the old buffer back.
 * beginCycle resets the timing for a cycle length, and update then draws and sets how many steps
 * pass until the clock is read again.
 */
#include "driver/progress_bar.h"

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Standard output's buffer wrapped so that the bar is cleared before the
// program's own lines reach the terminal they share.
class ClearingBuffer : public std::streambuf {
public:
    explicit ClearingBuffer(std::streambuf* target) : target_(target) {}
    std::streambuf* target() const { return target_; }

protected:
    // The class sets up no buffer of its own, so single characters arrive here one at a time. An
    // end-of-file argument carries no character and is answered with a value that means success.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        progressBar().clearForOutput();
        return target_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        progressBar().clearForOutput();
        return target_->sputn(s, n);
    }
    // A flush writes no new characters through this buffer, so the bar may stay.
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
};

// Set once the wrapper is installed; attach tests it so that a second wrapper is not put on top of
// the first.
ClearingBuffer* clearing = nullptr;

bool sameTerminal(int a, int b)
{
    struct stat sa {}, sb {};
    // st_rdev is the number of the terminal device itself, so descriptors opened separately on one
    // terminal agree. If either stream is redirected to a file, the result is false.
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

std::string clockText(double seconds)
{
    // Written as a negation so that NaN is caught along with negative values. The limit is
    // 99:59:59.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    // Rounded before it is split, so 59.6 s gives 1:00 and not 0:60.
    const long long s = static_cast<long long>(seconds + 0.5);
    char out[32];
    if (s >= 3600)
        std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(out, sizeof out, "%lld:%02lld", s / 60, s % 60);
    return out;
}

constexpr std::chrono::milliseconds kRedraw{250}; // at most four drawings a second
constexpr double kChecksPerSecond = 10;          // clock readings while the bar is on

} // namespace

ProgressBar& progressBar()
{
    static ProgressBar bar;
    return bar;
}

void ProgressBar::attach()
{
    active_ = isatty(STDERR_FILENO) != 0;
    if (active_ && sameTerminal(STDOUT_FILENO, STDERR_FILENO) && clearing == nullptr) {
        std::cout.flush();
        clearing = new ClearingBuffer(std::cout.rdbuf()); // kept until the process ends
        std::cout.rdbuf(clearing);
    }
}

void ProgressBar::detach()
{
    clear();
    active_ = false;
    // Restores the old buffer only if the wrapper is still the one in place, so a buffer set by
    // other code since then is kept.
    if (clearing != nullptr && std::cout.rdbuf() == clearing) {
        std::cout.flush();
        std::cout.rdbuf(clearing->target());
    }
}

void ProgressBar::beginCycle(double cycleLength, double tEnd)
{
    cycleLength_ = cycleLength;
    tEnd_ = tEnd;
    start_ = lastCheck_ = Clock::now();
    drawnOnce_ = false;
    // One step until the first clock reading; with drawnOnce_ false, the first update draws
    // without waiting for kRedraw.
    countdown_ = stepsPerCheck_ = 1;
}

void ProgressBar::update(double t)
{
    const Clock::time_point now = Clock::now();
    // Steps until the next reading: about a tenth of a second's worth at the
    // rate of the stretch just counted down.
    const double seconds = std::chrono::duration<double>(now - lastCheck_).count();
    // If 100 steps took 0.05 s, the next reading comes after 100 / (0.05 * 10) = 200 steps. When
    // the clock shows no time passed, the count doubles instead of dividing by zero.
    long long next = seconds > 0 ? static_cast<long long>(stepsPerCheck_ / (seconds * kChecksPerSecond))
                                 : 2 * stepsPerCheck_;
    if (next < 1) next = 1;
    if (next > (1 << 20)) next = 1 << 20;
    stepsPerCheck_ = countdown_ = next;
    lastCheck_ = now;
    // The countdown is already renewed at this point, so a skipped drawing still sets the next
    // reading.
    if (drawnOnce_ && now - lastDraw_ < kRedraw) return;
    // The line starts over the old one, and the closing escape sequence erases what a longer
    // earlier text left behind.
    const std::string line =
        "\r" + text(cycleLength_, t, tEnd_, std::chrono::duration<double>(now - start_).count()) + "\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    lastDraw_ = now;
    drawnOnce_ = true;
    shown_ = true;
}

void ProgressBar::clear()
{
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void ProgressBar::clearForOutput()
{
    if (shown_) clear();
}

std::string ProgressBar::text(double cycleLength, double t, double tEnd, double elapsed)
{
    const double fraction = tEnd > 0 ? t / tEnd : 0;
    const int width = 20;
    int filled = static_cast<int>(fraction * width);
    if (filled < 0) filled = 0;
    if (filled > width) filled = width;
    const double rate = elapsed > 0 ? t / elapsed : 0;
    // With t 2500, tEnd 10000 and 5 s elapsed, the fraction is 0.25, 5 of 20 places are filled and
    // 5 * 0.75 / 0.25 = 15 s remain. At fraction 0 the value -1 makes clockText print dashes.
    const double remaining = fraction > 0 ? elapsed * (1 - fraction) / fraction : -1;
    char out[256];
    std::snprintf(out, sizeof out, "CL %g ms [%s%s] %.0f/%.0f ms %5.1f%% %.3g ms/s elapsed %s left %s", cycleLength,
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(width - filled), '.').c_str(), t, tEnd, 100 * fraction, rate,
                  clockText(elapsed).c_str(), clockText(remaining).c_str());
    return out;
}
