// TWAIN 2.x values and structures as the scanner host and the data source manager use them,
// written from the standard with fixed-width types. Structures are packed on two bytes as the
// standard lays them out.
#pragma once

#include <cstdint>

// ---- Base types. -----------------------------------------------------------------------------

using TW_INT8 = int8_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;
using TW_UINT8 = uint8_t;
using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;
using TW_UINTPTR = uintptr_t;
using TW_STR32 = char[34];
using TW_STR64 = char[66];
using TW_STR128 = char[130];
using TW_STR255 = char[256];

// ---- Protocol version. -----------------------------------------------------------------------

#define TWON_PROTOCOLMAJOR 2
#define TWON_PROTOCOLMINOR 4

// ---- Data groups and feature flags. ----------------------------------------------------------

#define DG_CONTROL 0x0001UL
#define DG_IMAGE 0x0002UL
#define DG_AUDIO 0x0004UL
// The DF_ flags share the 32-bit SupportedGroups field with the DG_ bits. DG_MASK separates them:
// 0x10000003 & DG_MASK leaves 3, control and image.
#define DF_DSM2 0x10000000UL
#define DF_APP2 0x20000000UL
#define DF_DS2 0x40000000UL
#define DG_MASK 0xFFFFUL

// ---- Data argument types. --------------------------------------------------------------------

#define DAT_NULL 0x0000
#define DAT_CUSTOMBASE 0x8000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_SETUPFILEXFER 0x0007
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_XFERGROUP 0x000A
#define DAT_CUSTOMDSDATA 0x000C
#define DAT_DEVICEEVENT 0x000D
#define DAT_FILESYSTEM 0x000E
#define DAT_PASSTHRU 0x000F
#define DAT_CALLBACK 0x0010
#define DAT_STATUSUTF8 0x0011
#define DAT_CALLBACK2 0x0012
#define DAT_METRICS 0x0013
#define DAT_TWAINDIRECT 0x0014
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_IMAGENATIVEXFER 0x0104
#define DAT_IMAGEFILEXFER 0x0105
#define DAT_CIECOLOR 0x0106
#define DAT_GRAYRESPONSE 0x0107
#define DAT_RGBRESPONSE 0x0108
#define DAT_JPEGCOMPRESSION 0x0109
#define DAT_PALETTE8 0x010A
#define DAT_EXTIMAGEINFO 0x010B
#define DAT_FILTER 0x010C
#define DAT_AUDIOFILEXFER 0x0201
#define DAT_AUDIOINFO 0x0202
#define DAT_AUDIONATIVEXFER 0x0203
#define DAT_ICCPROFILE 0x0401
#define DAT_IMAGEMEMFILEXFER 0x0402
#define DAT_ENTRYPOINT 0x0403

// ---- Messages. -------------------------------------------------------------------------------

#define MSG_NULL 0x0000
#define MSG_CUSTOMBASE 0x8000
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_QUERYSUPPORT 0x0008
#define MSG_GETHELP 0x0009
#define MSG_GETLABEL 0x000A
#define MSG_GETLABELENUM 0x000B
#define MSG_SETCONSTRAINT 0x000C
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_DEVICEEVENT 0x0104
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_USERSELECT 0x0403
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_ENABLEDSUIONLY 0x0503
#define MSG_PROCESSEVENT 0x0601
#define MSG_ENDXFER 0x0701
#define MSG_STOPFEEDER 0x0702
#define MSG_RESETALL 0x0A01

// ---- Return codes and condition codes. -------------------------------------------------------

#define TWRC_SUCCESS 0
// Says only that the call failed. The reason is a TWCC_ code, fetched with DAT_STATUS and MSG_GET
// into a TW_STATUS.
#define TWRC_FAILURE 1
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
// This and the next code answer MSG_PROCESSEVENT. After TWRC_DSEVENT the event belongs to the
// source and the application must not dispatch it as well.
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
// The end of a completed transfer. In a memory transfer TWRC_SUCCESS means that more strips
// follow, so a loop must go on until this code.
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7
#define TWRC_INFONOTSUPPORTED 8
#define TWRC_DATANOTAVAILABLE 9
#define TWRC_BUSY 10
#define TWRC_SCANNERLOCKED 11

#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15
#define TWCC_DENIED 16
#define TWCC_FILEEXISTS 17
#define TWCC_FILENOTFOUND 18
#define TWCC_NOTEMPTY 19
#define TWCC_PAPERJAM 20
#define TWCC_PAPERDOUBLEFEED 21
#define TWCC_FILEWRITEERROR 22
#define TWCC_CHECKDEVICEONLINE 23
#define TWCC_INTERLOCK 24
#define TWCC_DAMAGEDCORNER 25
#define TWCC_FOCUSERROR 26
#define TWCC_DOCTOOLIGHT 27
#define TWCC_DOCTOODARK 28
#define TWCC_NOMEDIA 29

// ---- Container types. ------------------------------------------------------------------------

#define TWON_ARRAY 3
// These values go in TW_CAPABILITY.ConType and tell which structure hContainer leads to; check
// them before casting the locked memory.
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
#define TWON_DONTCARE8 0xFF
#define TWON_DONTCARE16 0xFFFF
#define TWON_DONTCARE32 0xFFFFFFFFUL

// ---- Item types. -----------------------------------------------------------------------------

#define TWTY_INT8 0x0000
// The TWTY_ codes fill the ItemType of each container. A type added here also needs its size in
// twItemSize, which gives 0 otherwise.
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000A
#define TWTY_STR128 0x000B
#define TWTY_STR255 0x000C
#define TWTY_HANDLE 0x000F

// ---- Memory flags. ---------------------------------------------------------------------------

#define TWMF_APPOWNS 0x0001
#define TWMF_DSMOWNS 0x0002
#define TWMF_DSOWNS 0x0004
// Combined with an owner flag in TW_MEMORY.Flags: TWMF_APPOWNS | TWMF_POINTER is 0x0009, memory of
// the application given by its address. With TWMF_HANDLE, TheMem must be locked before use.
#define TWMF_POINTER 0x0008
#define TWMF_HANDLE 0x0010

// ---- Capability values. ----------------------------------------------------------------------

#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2
#define TWSX_MEMFILE 4

#define TWPT_BW 0
#define TWPT_GRAY 1
#define TWPT_RGB 2
#define TWPT_PALETTE 3

#define TWCP_NONE 0
#define TWCP_JPEG 6

#define TWUN_INCHES 0

// Negative values travel in the unsigned Item of a container as two's complement, so -2 is
// 0xFFFFFFFE there. Convert back to a signed type before comparing.
#define TWBP_DISABLE (-2)
#define TWBP_AUTO (-1)

#define TWAS_NONE 0
#define TWAS_AUTO 1
#define TWAS_CURRENT 2

#define TWSS_NONE 0
#define TWSS_A4 1
#define TWSS_USLETTER 3
#define TWSS_A3 11

#define TWLG_ENGLISH 2
#define TWCY_UNITEDKINGDOM 44

// ---- Capability numbers. ---------------------------------------------------------------------

#define CAP_CUSTOMBASE 0x8000
#define CAP_XFERCOUNT 0x0001
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_AUTOFEED 0x1007
#define CAP_INDICATORS 0x100B
#define CAP_DUPLEX 0x1012
#define CAP_DUPLEXENABLED 0x1013
#define ICAP_BRIGHTNESS 0x1101
#define ICAP_CONTRAST 0x1103
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_SUPPORTEDSIZES 0x1122
#define ICAP_BITDEPTH 0x112B
#define ICAP_UNDEFINEDIMAGESIZE 0x112D
#define ICAP_AUTODISCARDBLANKPAGES 0x1134
#define ICAP_AUTOMATICBORDERDETECTION 0x1150
#define ICAP_AUTOMATICDESKEW 0x1151
#define ICAP_AUTOMATICROTATE 0x1152
#define ICAP_AUTOSIZE 0x1156

// ---- Structures. -----------------------------------------------------------------------------

#pragma pack(push, 2)

struct TW_FIX32 {
  // The signed part is rounded down, not towards zero, because Frac is always added: -1.25 is
  // Whole -2 with Frac 49152.
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

// Four TW_FIX32 make 16 bytes, the size twItemSize gives for TWTY_FRAME. The edges are in the unit
// set by ICAP_UNITS.
struct TW_FRAME {
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

// Describes either side of a conversation, application or source. The packing matters here:
// SupportedGroups lies at offset 50 (4 + 42 + 2 + 2), where four-byte alignment would move it to
// 52.
struct TW_IDENTITY {
  // Assigned by the source manager, so the application must keep passing the same structure after
  // opening.
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  // A memory handle and not the container's address: lock it to get a pointer, and unlock it
  // before it is freed.
  TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  // Holds every item type as 32 raw bits, so it is to be read according to ItemType; a TWTY_FIX32
  // goes through twFix32FromItem.
  TW_UINT32 Item;
};

struct TW_ENUMERATION {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  // The first byte of a list that runs on past the structure. Compute sizes from its offset, 14,
  // and not from sizeof, which is 16: three TWTY_UINT16 items need 14 + 3 * 2 = 20 bytes.
  // CurrentIndex and DefaultIndex count items from zero, not bytes.
  TW_UINT8 ItemList[1];
};

struct TW_ARRAY {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // Runs on as in TW_ENUMERATION, but starts at offset 6, as there are no indexes before it.
  TW_UINT8 ItemList[1];
};

// All five values are raw 32-bit items of ItemType. With TWTY_FIX32 they cannot be compared as
// plain integers, since the whole part sits in the low half.
struct TW_RANGE {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  TW_UINT32 CurrentValue;
};

struct TW_EVENT {
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

struct TW_PENDINGXFERS {
  // 0 means that no transfer is left; 0xFFFF, which is -1 in 16 bits, means that more follow but
  // their number is not known.
  TW_UINT16 Count;
  union {
    TW_UINT32 EOJ;
    TW_UINT32 Reserved;
  };
};

struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

struct TW_MEMORY {
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};

struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  // Can include padding at the end of a row, so row y of an uncompressed strip starts at y *
  // BytesPerRow and not at a place worked out from Columns.
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  // Only the first SamplesPerPixel entries count. Usual RGB has three samples of 8 bits each and
  // BitsPerPixel 24.
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  union {
    TW_UINT16 Data;
    TW_UINT16 Reserved;
  };
};

using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                   TW_MEMREF data);
using DSM_MEMALLOCATE = TW_HANDLE (*)(TW_UINT32 size);
using DSM_MEMFREE = void (*)(TW_HANDLE handle);
using DSM_MEMLOCK = TW_MEMREF (*)(TW_HANDLE handle);
using DSM_MEMUNLOCK = void (*)(TW_HANDLE handle);

// The source manager hands out these functions so that application and source share one allocator:
// a container allocated by one side can then be freed by the other. The caller sets Size before
// asking for the table.
struct TW_ENTRYPOINT {
  TW_UINT32 Size;
  DSMENTRYPROC DSM_Entry;
  DSM_MEMALLOCATE DSM_MemAllocate;
  DSM_MEMFREE DSM_MemFree;
  DSM_MEMLOCK DSM_MemLock;
  DSM_MEMUNLOCK DSM_MemUnlock;
};

#pragma pack(pop)

using pTW_IDENTITY = TW_IDENTITY*;

// FIX32 <-> number, rounding to the nearest 1/65536 as the standard's conversion does.
inline TW_FIX32 twFix32FromDouble(double v) {
  // The cast cuts towards zero, so the half takes the sign of v. 1.5 becomes 98304, which is Whole
  // 1 and Frac 32768; -1.25 becomes -81920, which is Whole -2 and Frac 49152. v must lie within
  // the range of a signed 16-bit whole part, or the cast has no defined result.
  auto scaled = static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(scaled >> 16);
  f.Frac = static_cast<TW_UINT16>(scaled & 0xFFFF);
  return f;
}
// Adding works for negative numbers too: -2 + 49152 / 65536.0 is -1.25.
inline double twFix32ToDouble(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }
// A FIX32 travels in the 32-bit item of a container as whole (low half) and fraction (high half).
inline TW_UINT32 twFix32ToItem(TW_FIX32 f) {
  // Whole is first made an unsigned 16-bit number; widened directly, a negative one would fill the
  // upper half with ones and spoil Frac. -1.25 gives 0xC000FFFE.
  return static_cast<TW_UINT32>(static_cast<TW_UINT16>(f.Whole)) | (static_cast<TW_UINT32>(f.Frac) << 16);
}
inline TW_FIX32 twFix32FromItem(TW_UINT32 item) {
  TW_FIX32 f;
  // The narrowing cast brings the sign back: 0xFFFE becomes -2.
  f.Whole = static_cast<TW_INT16>(item & 0xFFFF);
  f.Frac = static_cast<TW_UINT16>(item >> 16);
  return f;
}

// Size in bytes of one item of a container's item type; 0 for an unknown type.
inline uint32_t twItemSize(TW_UINT16 itemType) {
  // The string sizes are those of the TW_STR arrays, which are longer than their names say:
  // TW_STR32 takes 34 bytes.
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    case TWTY_FRAME:
      return 16;
    case TWTY_STR32:
      return 34;
    case TWTY_STR64:
      return 66;
    case TWTY_STR128:
      return 130;
    case TWTY_STR255:
      return 256;
    case TWTY_HANDLE:
      // Differs between 32-bit and 64-bit builds, unlike the other sizes here.
      return sizeof(void*);
    default:
      // Callers must test for 0 before they divide by the size or step through a list with it.
      return 0;
  }
}
