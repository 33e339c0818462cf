#include "testkit/Platform.h"

#include "capture/Testing.h"
#include "host/Testing.h"
#include "matlib/Testing.h"
#include "nimbal/Testing.h"
#include "trace/Trace.h"
#include "win/Testing.h"

namespace Platform::Testing {

void ResetAll()
{
    Nimbal::Testing::Reset();
    Host::Testing::Reset();
    MatLib::Testing::Reset();
    Capture::Testing::Reset();
    Win::Testing::Reset();
    Win::Testing::InterceptExit(true);
    Win::Testing::SetMainWindow(Win::Testing::CreateTestWindow(L"Main window"));
    // Last, so that lines the steps above may have recorded are dropped too.
    Trace::Clear();
}

} // namespace Platform::Testing
