/*
 * Passes stream output to mexPrintf as it arrives, through one stream object built when the module
 * loads.
 */
#include "console.h"

#include "mex.h"

#include <climits>
#include <locale>

namespace frame {
namespace {

struct console_redirect {
    mystream stream;
    std::ostream out{&stream};

    console_redirect() { out.imbue(std::locale::classic()); }
};

console_redirect the_redirect;

}  // namespace

int mystream::overflow(int c)
{
    if (c == traits_type::eof()) return 1;
    const char character = static_cast<char>(c);
    // The precision of 1 stops mexPrintf after the character, which has no terminator behind it.
    mexPrintf("%.1s", &character);
    return 1;
}

std::streamsize mystream::xsputn(const char* s, std::streamsize count)
{
    for (std::streamsize done = 0; done < count;) {
        // A printf precision is an int, so longer text goes out in pieces of at most INT_MAX.
        const std::streamsize chunk = count - done < INT_MAX ? count - done : INT_MAX;
        mexPrintf("%.*s", static_cast<int>(chunk), s + done);
        done += chunk;
    }
    return count;
}

std::ostream& console()
{
    return the_redirect.out;
}

}  // namespace frame
