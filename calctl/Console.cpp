/*
 * Assembles bytes into a line for both systems' WaitForLine, ending at a line feed.
 */
#include "calctl/Console.h"

namespace calctl {

bool TakeLineByte(std::string &line, char c)
{
    if (c != '\n') {
        line += c;
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace calctl
