#include "platform/message_answers.h"

int DefaultMessageAnswer(UINT style) {
    switch (style & 0x0F) {
        case 0x01:  // OK, Cancel
        case 0x03:  // Yes, No, Cancel
        case 0x05:  // Retry, Cancel
            return IDCANCEL;
        case 0x02:  // Abort, Retry, Ignore
            return IDIGNORE;
        case 0x04:  // Yes, No
            return IDNO;
        default:  // OK, or no button set
            return IDOK;
    }
}
