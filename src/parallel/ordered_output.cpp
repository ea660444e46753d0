// Console text of a step in the serial order (ordered_output.h).

#include "parallel/ordered_output.h"

#include "Virelo/Virelo.h"

void writeStepMessages(Virelo& cell)
{
    cell.step.writeMessages();
    cell.step.bufferMessages = false;
}

void dropStepMessages(Virelo& cell)
{
    for (auto& list : cell.step.messages) list.clear();
    cell.step.bufferMessages = false;
}
