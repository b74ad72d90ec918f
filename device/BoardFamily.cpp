/*
 * Turns the device library's answers about one device index into either a BoardDetails or a
 * BoardProblem, and formats the texts these carry. CheckBoard takes the answers as plain values
 * and checks them in a fixed order; OpenBoard first gathers them from the library.
 */
#include "device/BoardFamily.h"

#include "device/DetectionLines.h"
#include "device/DeviceLibrary.h"
#include "platform/Unicode.h"

#include <cstdio>

namespace device {

std::string ErrorCaption(uint32_t result)
{
    return "Error " + std::to_string(result);
}

std::string ProductIdText(uint32_t productId)
{
    char text[16];
    // %04X pads to at least four digits, so 0x65 gives "0x0065"; the buffer also fits eight digits
    // and the terminator.
    std::snprintf(text, sizeof text, "0x%04X", productId);
    return text;
}

BoardCheck CheckBoard(uint32_t index, uint32_t mask, uint32_t queryResult, uint32_t productId,
                      std::string name)
{
    const std::string board = std::to_string(index);
    // The index is tested before the shift is evaluated; index 3 needs bit 3 (value 8) of the
    // mask.
    if (index >= DetectedIndices || !(mask & (uint32_t(1) << index)))
        return platform::Fail(
            BoardProblem{BoardProblem::NotAttached, "no board at device index " + board});
    // Checks run in this order: an absent board is NotAttached whatever the query said, and a
    // failed query is NoAnswer before its product ID is looked at.
    if (queryResult != 0)
        return platform::Fail(
            BoardProblem{BoardProblem::NoAnswer,
                         "board " + board + " did not answer: " + ErrorCaption(queryResult)});
    if (!IsCompatibleFamily(productId))
        return platform::Fail(
            BoardProblem{BoardProblem::NotOfFamily, "the board at device index " + board +
                                                        " (product ID " + ProductIdText(productId) +
                                                        ") is not one this program serves"});
    return BoardDetails{index, productId, ChannelCountFor(productId), std::move(name)};
}

BoardCheck OpenBoard(uint32_t index)
{
    const uint32_t mask = pellux::GetDevices();
    DeviceAnswer answer;
    // Queried only when the mask has a board there; otherwise CheckBoard fails on the mask before
    // reading the answer's fields.
    if (index < DetectedIndices && (mask & (uint32_t(1) << index)))
        answer.Result =
            pellux::QueryDeviceInfo(index, &answer.ProductID, &answer.NameSize, answer.Name.data());
    return CheckBoard(index, mask, answer.Result, answer.ProductID,
                      platform::Utf8FromUtf16(AnswerName(answer)));
}

std::string NoChannelCountReason(const BoardDetails &board)
{
    return "board " + std::to_string(board.index) + " (product ID " +
           ProductIdText(board.productId) + ") has no channel count this program knows";
}

} // namespace device
