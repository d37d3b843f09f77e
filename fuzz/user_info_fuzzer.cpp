// The user-information decoder of INFO|USERS on any text (base64 or not, any document inside):
// it fills the list or throws the library's error, nothing else.

#include <nuv/Exceptions.h>
#include <nuv/NUVUserInfo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte chooses whether the rest is sent as it is or as base64 of a document, so
    // that the fuzzer reaches the XML parser with any document.
    const bool asDocument = !bytes.isEmpty() && (bytes[0] & 1);
    const QString text = asDocument ? QString::fromLatin1(bytes.mid(1).toBase64())
                                    : QString::fromUtf8(bytes.mid(1));
    QList<TNUVUserInfo> users;
    try {
        nuv::DecodeUserInfo(text, users);
    } catch (const nuv::Exception&) {
    }
    return 0;
}
