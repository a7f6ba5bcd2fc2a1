#include "console.h"

#include "mex.h"

#include <climits>
#include <iostream>

namespace frame {
namespace {

struct console_redirect {
    mystream stream;
    std::streambuf* saved_buffer = nullptr;

    ~console_redirect() { restore_console(); }
};

console_redirect the_redirect;

}  // namespace

int mystream::overflow(int c)
{
    if (c == traits_type::eof()) return 1;
    const char character = static_cast<char>(c);
    if (printing_) {
        if (fallback_ != nullptr) fallback_->sputc(character);
    } else {
        printing_ = true;
        mexPrintf("%.1s", &character);
        printing_ = false;
    }
    return 1;
}

std::streamsize mystream::xsputn(const char* s, std::streamsize count)
{
    if (printing_) {
        if (fallback_ != nullptr) fallback_->sputn(s, count);
        return count;
    }
    printing_ = true;
    for (std::streamsize done = 0; done < count;) {
        const std::streamsize chunk = count - done < INT_MAX ? count - done : INT_MAX;
        mexPrintf("%.*s", static_cast<int>(chunk), s + done);
        done += chunk;
    }
    printing_ = false;
    return count;
}

void route_console()
{
    if (std::cout.rdbuf() == &the_redirect.stream) return;
    the_redirect.saved_buffer = std::cout.rdbuf(&the_redirect.stream);
    the_redirect.stream.set_fallback(the_redirect.saved_buffer);
}

void restore_console()
{
    if (std::cout.rdbuf() != &the_redirect.stream) return;
    std::cout.rdbuf(the_redirect.saved_buffer);
    the_redirect.saved_buffer = nullptr;
    the_redirect.stream.set_fallback(nullptr);
}

}  // namespace frame
