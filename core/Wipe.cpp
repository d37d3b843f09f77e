#include <nuv/Wipe.h>

#include <cstring>

namespace nuv {

namespace {

// The whole allocation: text taken off the front (remove, mid of a temporary) leaves its
// characters before the data's start. explicit_bzero, unlike memset, is not left out because
// the memory is not read again.
template <class Text>
void wipeData(Text& secret) {
    auto& data = secret.data_ptr();
    if (data.needsDetach()) return;  // shared, or not ours (a literal)
    auto* start = data.data() - data.freeSpaceAtBegin();
    explicit_bzero(start, std::size_t(data.constAllocatedCapacity()) * sizeof(*start));
}

}  // namespace

void wipe(QString& secret) {
    wipeData(secret);
    secret = QString();
}

void wipe(QByteArray& secret) {
    wipeData(secret);
    secret = QByteArray();
}

void wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
    secret.shrink_to_fit();
}

}  // namespace nuv
