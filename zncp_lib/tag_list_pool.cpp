/*
 * Keeps a fixed pool of packet buffers, each with a descriptor holding its write position,
 * remaining space and state. reset stamps the header bytes and frees every list. open claims the
 * lowest free list and starts writing after the header. addTag appends through TagWriter, and
 * release frees the list.
 */
#include "zncp_lib/tag_list_pool.h"

namespace zncp {

void TagListPool::reset()
{
    for (auto &buffer : buffers_) {
        buffer[offset::version] = kProtocolVersion;
        buffer[offset::kind] = kRequestKind;
    }
    lists_.fill(Descriptor{});
}

int TagListPool::open(bool longTrailer)
{
    for (unsigned i = 0; i < kListCount; ++i) {
        Descriptor &list = lists_[i];
        if (list.state != State::Free)
            continue;
        list.state = State::Open;
        list.position = kHeaderSize;
        list.remaining = longTrailer ? kLongCapacity : kShortCapacity;
        return int(i);
    }
    return -1;
}

int TagListPool::addTag(unsigned list, int type, unsigned length, const void *value)
{
    if (!isOpen(int(list)) || (length != 0 && value == nullptr))
        return -1;
    Descriptor &d = lists_[list];
    TagWriter writer(buffers_[list].data(), d.position, d.remaining);
    if (!writer.add(unsigned(type), length, value))
        return -1;
    d.position = writer.position();
    d.remaining = writer.remaining();
    return 0;
}

void TagListPool::release(int list)
{
    if (isHandle(list))
        lists_[list].state = State::Free;
}

}  // namespace zncp
