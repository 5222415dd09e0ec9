// Notifications the kernel sends.
#pragma once

#include <mach/message.h>

#define MACH_NOTIFY_FIRST 0100
#define MACH_NOTIFY_PORT_DELETED (MACH_NOTIFY_FIRST + 001)
#define MACH_NOTIFY_PORT_DESTROYED (MACH_NOTIFY_FIRST + 005)
#define MACH_NOTIFY_NO_SENDERS (MACH_NOTIFY_FIRST + 006)
// A send-once right was destroyed unused; the message goes to its port.
#define MACH_NOTIFY_SEND_ONCE (MACH_NOTIFY_FIRST + 007)
#define MACH_NOTIFY_DEAD_NAME (MACH_NOTIFY_FIRST + 010)

// The data representation record notifications carry after their header.
typedef struct {
    unsigned char mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep, reserved2;
} NDR_record_t;
#ifdef __cplusplus
extern "C" {
#endif
extern NDR_record_t NDR_record;
#ifdef __cplusplus
}
#endif

#pragma pack(push, 4)
typedef struct {
    mach_msg_header_t not_header;
    mach_msg_format_0_trailer_t trailer;
} mach_send_once_notification_t;

// A name whose port died (dead-name request) or was deleted (the request's name went).
typedef struct {
    mach_msg_header_t not_header;
    NDR_record_t NDR;
    mach_port_name_t not_port;
    mach_msg_format_0_trailer_t trailer;
} mach_dead_name_notification_t;
typedef mach_dead_name_notification_t mach_port_deleted_notification_t;

// The last send right of a port is gone.
typedef struct {
    mach_msg_header_t not_header;
    NDR_record_t NDR;
    mach_port_mscount_t not_count;
    mach_msg_format_0_trailer_t trailer;
} mach_no_senders_notification_t;

// A receive right that would have been destroyed, handed back instead.
typedef struct {
    mach_msg_header_t not_header;
    mach_msg_body_t not_body;
    mach_msg_port_descriptor_t not_port;
    mach_msg_format_0_trailer_t trailer;
} mach_port_destroyed_notification_t;
#pragma pack(pop)
