#pragma once

class Virelo;

// Console text that cells print from inside a step shared out among threads
// (a diagnostic of a negative L-type occupancy, a warning about channel
// counts) waits in each cell's step scratch, in lists per segment membrane
// and per group of four domains, and comes out here in the order one thread
// stepping the cells one after another would have printed it: cell by cell
// in index order (the caller goes through the cells), within a cell segment
// by segment, within a segment the membrane, then the domains in order.
// Pauses that follow some messages follow them here.

// Writes the text cell's last step kept and empties the lists.
void writeStepMessages(Virelo& cell);

// Empties the lists unwritten: the text of a cell after the one whose
// membrane potential stopped the run, which a serial sweep would not have
// stepped.
void dropStepMessages(Virelo& cell);
