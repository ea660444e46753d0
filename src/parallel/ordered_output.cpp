// Console text of a step in the serial order (ordered_output.h).

#include "parallel/ordered_output.h"

#include "Virelo/Virelo.h"

void writeStepMessages(Virelo& cell)
{
    cell.step.writeMessages(cell.settings->N_CaDomains);
    cell.step.bufferMessages = false;
}

void dropStepMessages(Virelo& cell)
{
    cell.step.dropMessages();
    cell.step.bufferMessages = false;
}
