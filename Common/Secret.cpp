#include "Common/Secret.h"

namespace tk {

void WipeString(wxString& s)
{
    for (wxString::iterator it = s.begin(); it != s.end(); ++it)
        *it = ' ';
    s.clear();
}

void WipeString(std::string& s)
{
    // Volatile writes, so the compiler cannot drop them as dead stores before the clear.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = ' ';
    s.clear();
}

} // namespace tk
