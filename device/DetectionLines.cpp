/*
 * Builds the texts of the device selection dialog from what the device library answers. Detect
 * walks the 32 bits of the mask and asks the query about each set bit, giving it a fresh
 * DeviceAnswer each time. BoardLine turns each answer into a line, and EmptyLine covers each clear
 * bit. Detect also notes whether each index holds a board of the compatible family, and Found
 * becomes true once any index does. DetectionStatus then picks the status text from Found. Decimal
 * writes every index and error number.
 */
#include "device/DetectionLines.h"

#include "device/BoardFamily.h"

#include <algorithm>

namespace device {

std::u16string Decimal(uint32_t value)
{
    std::u16string digits;
    // A do-while, so zero still gives "0". For 407 the loop inserts 7, then 0, then 4 at the
    // front, which gives "407".
    do {
        digits.insert(digits.begin(), char16_t(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::u16string AnswerName(const DeviceAnswer &answer)
{
    // A library that reports more than it was given room for gets no read past the buffer.
    const uint32_t length = std::min(answer.NameSize, NameCapacity);
    return std::u16string(answer.Name.data(), length);
}

std::u16string BoardLine(uint32_t index, const DeviceAnswer &answer)
{
    std::u16string line = Decimal(index) + u": ";
    if (answer.Result != 0)
        return line + u"<board did not answer, error " + Decimal(answer.Result) + u">";
    line += AnswerName(answer);
    if (!IsCompatibleFamily(answer.ProductID))
        line += u" <not for this sample>";
    return line;
}

std::u16string EmptyLine(uint32_t index)
{
    return Decimal(index) + u": <no device at this index>";
}

std::u16string DetectionStatus(bool found)
{
    if (found)
        return u"Select the device you want to work with and click Go.";
    return u"No compatible devices found; your device may not be installed, or may not be "
           u"installed properly. Click Redetect to check again.";
}

Detection Detect(uint32_t mask, const DeviceQuery &query)
{
    Detection d;
    for (uint32_t i = 0; i < DetectedIndices; ++i) {
        if (!(mask & (uint32_t(1) << i))) {
            d.Lines[i] = EmptyLine(i);
            continue;
        }
        // A new answer for each index, so nothing written for the previous index can show through.
        DeviceAnswer answer;
        query(i, answer);
        d.Compatible[i] = answer.Result == 0 && IsCompatibleFamily(answer.ProductID);
        d.Found = d.Found || d.Compatible[i];
        d.Lines[i] = BoardLine(i, answer);
    }
    return d;
}

} // namespace device
