// Routes std::cout to the MATLAB command window for the duration of a MEX call.
#ifndef FRAME_CONSOLE_H
#define FRAME_CONSOLE_H

#include <streambuf>

namespace frame {

// Unbuffered: every text segment and every single character written to a stream that uses it
// becomes one mexPrintf call at once.
class mystream : public std::streambuf {
public:
    // Where output goes while one of this stream's own mexPrintf calls is in progress: a host
    // that prints through std::cout would otherwise be handed its own text back, forever.
    void set_fallback(std::streambuf* fallback) { fallback_ = fallback; }

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;

private:
    std::streambuf* fallback_ = nullptr;
    bool printing_ = false;
};

// Installs the module's mystream into std::cout, remembering the buffer it replaces. Installing
// twice keeps the first remembered buffer.
void route_console();

// Puts the remembered buffer back, provided std::cout still uses this module's stream.
void restore_console();

}  // namespace frame

#endif
