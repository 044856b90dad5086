#pragma once

// The names in a virtual register's state file, each written once: the state's reader and writer
// and mirvalt-emu's "set" (which takes the identity names and "profile.NAME") use these.

namespace tessaro::virt::StateKey {

// The state file's top level and its sections.
inline constexpr char Format[] = "format";
inline constexpr char FormatValue[] = "tessaro-virtual-register"; // what "format" holds
inline constexpr char Id[] = "id";
inline constexpr char Generation[] = "generation";
inline constexpr char Identity[] = "identity";
inline constexpr char Clock[] = "clock";
inline constexpr char Profile[] = "profile";
inline constexpr char Faults[] = "faults";
inline constexpr char XModem[] = "xmodem";
inline constexpr char Params[] = "params";
inline constexpr char Fonts[] = "fonts";
inline constexpr char Tables[] = "tables";
inline constexpr char Journal[] = "journal";

// "identity": what the device reports about itself; serial, name and inn are shown from table 18.
inline constexpr char Serial[] = "serial";
inline constexpr char Model[] = "model";
inline constexpr char Firmware[] = "firmware";
inline constexpr char Build[] = "build";
inline constexpr char Date[] = "date";
inline constexpr char Bootloader[] = "bootloader";
inline constexpr char Mode[] = "mode";
inline constexpr char ModeDescription[] = "modeDescription";
inline constexpr char Dfu[] = "dfu";
inline constexpr char Initialised[] = "initialised";
inline constexpr char FlashCount[] = "flashCount";
inline constexpr char Name[] = "name";
inline constexpr char Inn[] = "inn";
inline constexpr char SysAdminPassword[] = "sysAdminPassword";
inline constexpr char PointPosition[] = "pointPosition";

// "clock" ("date" as above).
inline constexpr char Time[] = "time";
inline constexpr char PendingDate[] = "pendingDate";
inline constexpr char ModeBeforeDate[] = "modeBeforeDate";

// "profile".
inline constexpr char ResetOnFlash[] = "resetOnFlash";
inline constexpr char NotInitialisedCode[] = "notInitialisedCode";
inline constexpr char XModemPolls[] = "xmodemPolls";
inline constexpr char LoaderDigits[] = "loaderDigits";
inline constexpr char CheckWritePassword[] = "checkWritePassword";

// "faults".
inline constexpr char Calls[] = "calls";
inline constexpr char SerialAfterFlash[] = "serialAfterFlash";

// An entry of "faults"/"calls".
inline constexpr char FaultMethod[] = "method";
inline constexpr char FaultCode[] = "code";
inline constexpr char FaultCount[] = "count";
inline constexpr char FaultAfterFlash[] = "afterFlash";
inline constexpr char FaultTable[] = "table";
inline constexpr char FaultRow[] = "row";
inline constexpr char FaultField[] = "field";
inline constexpr char FaultAction[] = "action";
inline constexpr char FaultDescription[] = "description";

// "xmodem".
inline constexpr char TransferStatus[] = "status";
inline constexpr char TransferPoll[] = "poll";
inline constexpr char TransferPolls[] = "polls";
inline constexpr char TransferMessage[] = "message";
inline constexpr char TransferImage[] = "image";

} // namespace tessaro::virt::StateKey
