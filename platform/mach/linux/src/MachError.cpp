/*
 * Maps a Mach result code to a fixed English text. One switch serves three families of codes:
 * general kernel results, message send and receive results, and bootstrap results. That works
 * because the families use separate number ranges. There is no state and no allocation, and each
 * path ends in a string literal, so the result is never null, stays valid for the life of the
 * process and must not be freed.
 */
#include <mach/mach.h>
#include <mach/mach_error.h>
#include <servers/bootstrap.h>

// C linkage keeps the name unmangled, so C code can link to it as well.
extern "C" const char* mach_error_string(mach_error_t e) {
    switch (e) {
        // MACH_MSG_SUCCESS is zero too, so a message call that went well gets this same text.
        case KERN_SUCCESS:
            return "(os/kern) successful";
        case KERN_INVALID_ADDRESS:
            return "(os/kern) invalid address";
        case KERN_PROTECTION_FAILURE:
            return "(os/kern) protection failure";
        case KERN_NO_SPACE:
            return "(os/kern) no space available";
        case KERN_INVALID_ARGUMENT:
            return "(os/kern) invalid argument";
        case KERN_FAILURE:
            return "(os/kern) failure";
        case KERN_RESOURCE_SHORTAGE:
            return "(os/kern) resource shortage";
        case KERN_NOT_RECEIVER:
            return "(os/kern) not receiver";
        case KERN_NO_ACCESS:
            return "(os/kern) no access";
        case KERN_ALREADY_IN_SET:
            return "(os/kern) already in set";
        case KERN_NOT_IN_SET:
            return "(os/kern) not in set";
        case KERN_NAME_EXISTS:
            return "(os/kern) name exists";
        case KERN_INVALID_NAME:
            return "(os/kern) invalid name";
        case KERN_INVALID_TASK:
            return "(os/kern) invalid task";
        case KERN_INVALID_RIGHT:
            return "(os/kern) invalid right";
        case KERN_INVALID_VALUE:
            return "(os/kern) invalid value";
        case KERN_UREFS_OVERFLOW:
            return "(os/kern) urefs overflow";
        case KERN_RIGHT_EXISTS:
            return "(os/kern) right exists";
        // Sending and receiving can fail in the same way, such as a timeout or an interruption, so
        // the prefix is what tells the two directions apart in the text.
        case MACH_SEND_INVALID_DATA:
            return "(ipc/send) invalid data";
        case MACH_SEND_INVALID_DEST:
            return "(ipc/send) invalid destination port";
        case MACH_SEND_TIMED_OUT:
            return "(ipc/send) timed out";
        case MACH_SEND_INVALID_VOUCHER:
            return "(ipc/send) invalid voucher";
        case MACH_SEND_INTERRUPTED:
            return "(ipc/send) interrupted";
        case MACH_SEND_MSG_TOO_SMALL:
            return "(ipc/send) message size changed while being copied";
        case MACH_SEND_INVALID_REPLY:
            return "(ipc/send) invalid reply port";
        case MACH_SEND_INVALID_RIGHT:
            return "(ipc/send) invalid port right";
        case MACH_SEND_INVALID_MEMORY:
            return "(ipc/send) invalid out-of-line memory";
        case MACH_SEND_NO_BUFFER:
            return "(ipc/send) no message buffer";
        case MACH_SEND_TOO_LARGE:
            return "(ipc/send) message too large";
        case MACH_SEND_INVALID_TYPE:
            return "(ipc/send) invalid msg-type";
        case MACH_SEND_INVALID_HEADER:
            return "(ipc/send) invalid header";
        case MACH_RCV_INVALID_NAME:
            return "(ipc/rcv) invalid name";
        case MACH_RCV_TIMED_OUT:
            return "(ipc/rcv) timed out";
        case MACH_RCV_TOO_LARGE:
            return "(ipc/rcv) msg too large";
        case MACH_RCV_INTERRUPTED:
            return "(ipc/rcv) interrupted";
        case MACH_RCV_PORT_CHANGED:
            return "(ipc/rcv) port moved into set";
        case MACH_RCV_INVALID_DATA:
            return "(ipc/rcv) invalid receive buffer";
        case MACH_RCV_PORT_DIED:
            return "(ipc/rcv) port died";
        case MACH_RCV_BODY_ERROR:
            return "(ipc/rcv) body error";
        // Bootstrap texts carry no family prefix, so the wording alone has to identify them.
        case BOOTSTRAP_NOT_PRIVILEGED:
            return "Permission denied";
        case BOOTSTRAP_NAME_IN_USE:
            return "Service name already exists";
        case BOOTSTRAP_UNKNOWN_SERVICE:
            return "Unknown service name";
        case BOOTSTRAP_SERVICE_ACTIVE:
            return "Service already active";
        case BOOTSTRAP_BAD_COUNT:
            return "Bad service name";
        // A code without its own case, such as KERN_ABORTED, ends here and its number is lost, so
        // a caller that needs to tell such codes apart has to print the number itself. A case
        // added above needs a value not used yet, as duplicate labels do not compile.
        default:
            return "unknown error code";
    }
}
