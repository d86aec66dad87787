// The C boundary of the launcher library: the records it is called with and the types of its
// entry points. The records are packed on 4-byte boundaries; their sizes are fixed. Standard
// headers only, so that the tests' stand-in of the library compiles against it alone.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 4)

// The create record (64 bytes): the settings document and fixed words.
struct ZevaRuruzApiCreateRecord {
    const char* settingsDocument;  // zero-terminated UTF-8 JSON
    uint32_t word;
    uint64_t firstWord;
    uint64_t secondWord;
    uint64_t thirdWord;
    uint64_t fourthWord;  // 0 unless the third is not 0
    uint32_t fixedWords[3];  // 24, 11, 1
    const char* emptyText;
};

// The launch record (72 bytes). The pointer arrays hold one text per element, never null.
struct ZevaRuruzApiLaunchRecord {
    const char* text;
    uint32_t argumentCount;
    const char* const* arguments;
    uint32_t secondCount;
    const char* const* secondList;
    const char* optionalTexts[5];  // null when absent
};

// The error record (20 bytes), zeroed by the caller; code 0 is success.
struct ZevaRuruzApiError {
    int32_t code;
    const char* text;
    uint8_t libraryOwned[8];
};

#pragma pack(pop)

// The library object: a record of entry points. The first five serve the launcher bridge
// plug-ins; the sixth releases the object and is called once, with the object, at teardown.
struct ZevaRuruzApiObject {
    void* bridgeEntries[5];
    void (*Release)(ZevaRuruzApiObject* object);
};

// The callbacks record whose address the library keeps for the life of its object. The library
// calls the first, second and fourth entries; everything after the fourth entry is ours.
struct ZevaRuruzApiCallbackRecord {
    // level 0 to 3, text
    void (*Log)(ZevaRuruzApiCallbackRecord* record, int32_t level, const char* text);
    // subscription (a ZevaRuruzApiSubscription), event name, event kind, property (may be null)
    void (*Event)(ZevaRuruzApiCallbackRecord* record, void* subscription, const char* eventName,
                  int32_t eventKind, const void* property);
    void* unusedEntry;
    // called with the address of this entry
    void (*Auxiliary)(void* entryAddress, void* ignored, int32_t first, int32_t second, int32_t third,
                      int64_t fourth);
    void* reserved[2];
    void* owner;  // the ZevaRuruzApiCallbacks that holds this record
};

typedef ZevaRuruzApiObject* (*ZevaRuruzApiCreateFunction)(ZevaRuruzApiCallbackRecord* callbacks,
                                                          const ZevaRuruzApiCreateRecord* create);
typedef void (*ZevaRuruzApiLaunchFunction)(const ZevaRuruzApiLaunchRecord* launch, ZevaRuruzApiError* error);
typedef void (*ZevaRuruzApiErrorFreeFunction)(ZevaRuruzApiError* error);
typedef const char* (*ZevaRuruzApiPropertyToJsonFunction)(const void* property);
typedef void (*ZevaRuruzApiFreeStringFunction)(const char* text);
typedef void (*ZevaRuruzApiThreeArgumentFunction)(void* first, void* second, void* third);
typedef void (*ZevaRuruzApiFourArgumentFunction)(void* first, void* second, void* third, void* fourth);
typedef void (*ZevaRuruzApiOneArgumentFunction)(void* first);

}  // extern "C"

static_assert(sizeof(ZevaRuruzApiCreateRecord) == 64);
static_assert(offsetof(ZevaRuruzApiCreateRecord, word) == 8);
static_assert(offsetof(ZevaRuruzApiCreateRecord, firstWord) == 12);
static_assert(offsetof(ZevaRuruzApiCreateRecord, fourthWord) == 36);
static_assert(offsetof(ZevaRuruzApiCreateRecord, fixedWords) == 44);
static_assert(offsetof(ZevaRuruzApiCreateRecord, emptyText) == 56);
static_assert(sizeof(ZevaRuruzApiLaunchRecord) == 72);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, argumentCount) == 8);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, arguments) == 12);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, secondCount) == 20);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, secondList) == 24);
static_assert(offsetof(ZevaRuruzApiLaunchRecord, optionalTexts) == 32);
static_assert(sizeof(ZevaRuruzApiError) == 20);
static_assert(offsetof(ZevaRuruzApiError, text) == 4);
static_assert(offsetof(ZevaRuruzApiObject, Release) == 5 * sizeof(void*));
