// The C boundary of the launcher client's API library: tables of function pointers, each called
// with its own object first. Only the entries this library uses are named; the others are
// reserved. A response handler starts with three entries the library calls: the value visitor
// getter, completion and error; the library calls exactly one of completion and error, once.
#pragma once

#include <cstdint>

extern "C" {

struct KZVValueVisitor;
struct KZVResponseHandler;

struct KZVResponseHandler {
    KZVValueVisitor* (*GetVisitor)(KZVResponseHandler* handler);
    void (*Complete)(KZVResponseHandler* handler);
    void (*Error)(KZVResponseHandler* handler, int32_t code, const char* message, const char* details);
};

// Streams one value into the program: scalars end the current value, arrays, maps and structs open
// one. Entries 8, 10 and 13 (the ends) return nothing; the others whether the event was taken.
struct KZVValueVisitor {
    bool (*Null)(KZVValueVisitor* visitor);
    bool (*Bool)(KZVValueVisitor* visitor, int value);
    bool (*Signed)(KZVValueVisitor* visitor, int64_t value);
    bool (*Unsigned)(KZVValueVisitor* visitor, uint64_t value);
    bool (*Double)(KZVValueVisitor* visitor, double value);
    bool (*Text)(KZVValueVisitor* visitor, const char* text, uint32_t length);
    bool (*Text2)(KZVValueVisitor* visitor, const char* text, uint32_t length);
    bool (*ArrayBegin)(KZVValueVisitor* visitor, uint32_t count);
    void (*ArrayEnd)(KZVValueVisitor* visitor);
    bool (*MapBegin)(KZVValueVisitor* visitor, uint32_t count);
    void (*MapEnd)(KZVValueVisitor* visitor);
    bool (*MapKey)(KZVValueVisitor* visitor, const char* key, uint32_t length);
    bool (*StructBegin)(KZVValueVisitor* visitor);
    void (*StructEnd)(KZVValueVisitor* visitor);
    bool (*FieldName)(KZVValueVisitor* visitor, const char* name, uint32_t length);
};

struct KZVArgument {
    void* reserved[5];
    void (*SetString)(KZVArgument* argument, const char* text, uint32_t length);
};

struct KZVRequest {
    KZVArgument* (*AddArgument)(KZVRequest* request, const char* name, uint32_t length);
    void (*Send)(KZVRequest* request, KZVResponseHandler* handler);
};

struct KZVSubscription {
    KZVArgument* (*AddArgument)(KZVSubscription* subscription, const char* name, uint32_t length);
    void (*Start)(KZVSubscription* subscription, KZVResponseHandler* handler);
};

// Called by the library for each event of a subscription; returns the handler that the event's
// payload is streamed into (the library then calls its completion), or null.
typedef KZVResponseHandler* (*KZVEventCallback)(void* key, const char* eventName, int32_t eventType);

struct KZVApi {
    void* reserved[2];
    void (*Unsubscribe)(KZVApi* api, void* key);
    KZVRequest* (*CreateRequest)(KZVApi* api, const char* method);
    KZVSubscription* (*Subscribe)(KZVApi* api, const char* eventName, KZVEventCallback callback, void* key);
};

}  // extern "C"
