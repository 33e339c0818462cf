// Display-list call sequences as a host could make them: the input is a list of operations,
// each a byte and its operands, on the started draw target between BeginDraw and EndDraw:
// begin a list (nested in the one recorded, when one is), end it, execute or delete a list
// (one made by this input, one of another number, or the one recorded), and the draw calls
// recorded into them (lines, strips, a dashed strip, a triangle mesh, colour changes). At the
// end every open list is ended, and every list made is executed and deleted.
#include "FuzzInput.h"

#include "DrawTarget/DMdrawtarget.h"

#include "host/GRxCamera.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Deleting the list being recorded frees it while the recording goes on; the sequences that
// do so wait for the draw target to refuse it.
constexpr bool kDeletesRecordedLists = false;

ZqGePoint3d Point(Fuzz::Reader& in)
{
    const auto x = in.Take<std::int8_t>(), y = in.Take<std::int8_t>();
    return {x / 16.0, y / 16.0, 0.0};
}

// A list made by this input, a number of no list, or none.
int Pick(Fuzz::Reader& in, const std::vector<int>& made)
{
    const auto choice = in.Take<std::uint8_t>();
    if (choice < 0xE0 && !made.empty())
        return made[choice % made.size()];
    return static_cast<int>(choice) - 0xF0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMDrawTarget* target = Fuzz::StartedTarget();
    if (!target)
        std::abort();
    Fuzz::Reader in(data, size);
    std::vector<int> made, open;
    target->BeginDraw();
    target->SetCamera(Fuzz::ParallelView());
    for (int step = 0; step < 48 && !in.Empty(); ++step) {
        switch (in.Take<std::uint8_t>() % 10) {
        case 0:
            if (open.size() < 4) {
                open.push_back(target->BeginList());
                made.push_back(open.back());
            }
            break;
        case 1:
            if (!open.empty()) {
                target->EndList();
                open.pop_back();
            }
            break;
        case 2:
            target->ExecuteList(Pick(in, made));
            break;
        case 3: {
            const int list = Pick(in, made);
            if (!kDeletesRecordedLists && std::find(open.begin(), open.end(), list) != open.end())
                break;
            target->DeleteList(list);
            made.erase(std::remove(made.begin(), made.end(), list), made.end());
            break;
        }
        case 4: // the list being recorded: left out until the draw target refuses it
            if (kDeletesRecordedLists && !open.empty()) {
                target->DeleteList(open.back());
                made.erase(std::remove(made.begin(), made.end(), open.back()), made.end());
            }
            break;
        case 5: {
            const ZqGePoint3d from = Point(in);
            target->DrawLine(from, Point(in), nullptr);
            break;
        }
        case 6: {
            std::vector<ZqGePoint3d> strip(2 + in.Take<std::uint8_t>() % 4);
            for (ZqGePoint3d& p : strip)
                p = Point(in);
            target->DrawLineStrip(strip, nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        }
        case 7: {
            GRxLineStyle style(in.Take<std::uint8_t>() % 6, 1.0 + in.Take<std::uint8_t>() % 8);
            style.lineDefinition = in.Take<std::uint8_t>() % 3;
            if (style.pattern == 0)
                style.dashPattern = {0.25, -0.25};
            target->SetLineStyle(style);
            break;
        }
        case 8: {
            const std::vector<ZqGePoint3d> corners{Point(in), Point(in), Point(in)};
            const std::vector<unsigned> indices{0, 1, 2};
            target->DrawIndexedMesh(0x0003, corners, indices, nullptr, nullptr, nullptr, 0, -1, nullptr);
            break;
        }
        default:
            target->SetColor({in.Take<std::uint8_t>() / 255.0f, in.Take<std::uint8_t>() / 255.0f, 1.0f, 1.0f});
            break;
        }
    }
    for (; !open.empty(); open.pop_back())
        target->EndList();
    for (int list : made)
        target->ExecuteList(list);
    for (int list : made)
        target->DeleteList(list);
    target->SetLineStyle(GRxLineStyle());
    target->EndDraw();
    return 0;
}
