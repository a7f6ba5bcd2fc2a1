// The module's console: an output stream of its own whose text goes to the MATLAB command
// window. It is not std::cout, which every library loaded in the process shares: calls of
// several modules on several threads never write through, or swap the buffer of, one stream.
#ifndef FRAME_CONSOLE_H
#define FRAME_CONSOLE_H

#include <ostream>
#include <streambuf>

namespace frame {

// Unbuffered: every text segment and every single character written to a stream that uses it
// becomes one mexPrintf call at once.
class mystream : public std::streambuf {
protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;
};

// The stream over this module's mystream, in the classic locale and the default format.
std::ostream& console();

}  // namespace frame

#endif
