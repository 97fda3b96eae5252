// The room of the element lists of documents. A document of many thousand
// lines grows hundreds of thousands of short child lists, each doubling as
// it fills, so the process's heap sees as many blocks of a few hundred
// bytes taken and given back. A heap that searches its free blocks
// first-fit (the C run-time's under Wine is one) slows with every block
// left over, and a conversion then costs more per line the longer the
// estimate. Lists take their room here instead: blocks of a few sizes,
// each given back to the list of its size and taken again from there.
// Once no list holds any room, the whole of it goes back to the heap.
//
// A finished document keeps a fraction of the lists it grew (the typed
// check leaves out whole blocks), and the room of the others would stay
// taken in between: RenewListRoom starts new room for the lists that
// follow, and the room before it goes back to the heap piece by piece as
// its last list in each piece goes.
//
// Thread-safe; lists may be given back on another thread than took them.
#pragma once

#include <cstddef>

namespace bms {

// Room for bytes (any size; the largest go to the heap as they are).
void* TakeListRoom(size_t bytes);
// Gives back room that TakeListRoom gave for the same bytes.
void GiveListRoom(void* p, size_t bytes) noexcept;
// The bytes the room holds for lists in use or free for reuse, old room
// included; 0 once every list has gone.
size_t ListRoomHeld();
// Lists taken from now on take new room; room given back that was taken
// before is not taken again, and each piece of it goes back to the heap
// once none of its lists is left. Any thread may call it at any time; lists
// of other documents then go on in new room as well.
void RenewListRoom();

}  // namespace bms
