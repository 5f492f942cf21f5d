// Makes the program's non-throwing allocations fail on demand: the code under test allocates
// with new (std::nothrow) and must survive a null.
#pragma once

// After afterCount more non-throwing allocations, the next one fails; -1 cancels.
void FailNothrowNewAfter(int afterCount);
