/* The web client, its responses, body sources and line readers. */
#ifndef AEE_WEB_H
#define AEE_WEB_H

#include "aee_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ISource ISource;
typedef struct IGetLine IGetLine;
typedef struct ISourceUtil ISourceUtil;
typedef struct IWebResp IWebResp;
typedef struct IWeb IWeb;

/* ---- body source ---- */

#define ISOURCE_END 0    /* Read: the body has ended */
#define ISOURCE_WAIT -1  /* Read: nothing yet; ask Readable */
#define ISOURCE_ERROR -2 /* Read: the body failed */

typedef struct ISourceVtbl {
  uint32_t (*AddRef)(ISource *po);
  uint32_t (*Release)(ISource *po);
  /* Copies up to len bytes into buf: the count read (> 0), or ISOURCE_END,
   * ISOURCE_WAIT or ISOURCE_ERROR. */
  int32_t (*Read)(ISource *po, char *buf, int32_t len);
  /* Runs cb from the loop once Read has something other than ISOURCE_WAIT. */
  void (*Readable)(ISource *po, AEECallback *cb);
} ISourceVtbl;
struct ISource {
  const ISourceVtbl *pvt;
};

/* ---- line reader ---- */

/* One line. psz points into the reader's buffer, valid until the next GetLine. */
typedef struct GetLine {
  char *psz;          /* the line's text, zero-terminated, line end removed */
  int32_t nLen;       /* its length in bytes (the text may hold NUL bytes) */
  boolean bTruncated; /* the line was longer than the buffer: this is a piece of it */
} GetLine;

/* GetLine results; any value > 0 is a delivered line. */
#define IGETLINE_WAIT -2
#define IGETLINE_ERROR -1
#define IGETLINE_END 0
#define IGETLINE_LINE 1  /* a whole line was delivered */
#define IGETLINE_PIECE 2 /* a piece of a line longer than the buffer was delivered */

/* Line-end modes. */
/* LF or CR LF ends a line; the line end is removed. A CR that no LF follows
 * stays in the text. A line longer than the buffer comes as IGETLINE_PIECE
 * results of bufSize - 1 bytes each, then the rest as a line; no byte is lost
 * or repeated. At the end (or an error) the last partial line, possibly empty,
 * comes with IGETLINE_END (or IGETLINE_ERROR). Other modes give IGETLINE_ERROR
 * and take nothing. */
#define IGETLINE_CRLF 3

typedef struct IGetLineVtbl {
  uint32_t (*AddRef)(IGetLine *po);
  uint32_t (*Release)(IGetLine *po);
  /* Takes the next line in the given line-end mode into *line; an IGETLINE_ result. */
  int32_t (*GetLine)(IGetLine *po, GetLine *line, int mode);
  /* Runs cb from the loop once more data has arrived or the body has ended. */
  void (*Peekable)(IGetLine *po, AEECallback *cb);
  /* Runs cb from the loop as soon as reading can go on. */
  void (*Readable)(IGetLine *po, AEECallback *cb);
} IGetLineVtbl;
struct IGetLine {
  const IGetLineVtbl *pvt;
};

/* ---- source utilities ---- */

typedef struct ISourceUtilVtbl {
  uint32_t (*AddRef)(ISourceUtil *po);
  uint32_t (*Release)(ISourceUtil *po);
  /* Makes a line reader over src with a line buffer of bufSize bytes into *pp
   * (one reference); SUCCESS, or a failure code with *pp left as it was. */
  int (*GetLineFromSource)(ISourceUtil *po, ISource *src, int bufSize, IGetLine **pp);
} ISourceUtilVtbl;
struct ISourceUtil {
  const ISourceUtilVtbl *pvt;
};

/* ---- web client ---- */

typedef struct WebRespInfo {
  int nCode; /* HTTP status, or a negative WEBCODE_ for a failed request */
  /* The body, NULL when the response has none (1xx, 204, 304, a failed
   * request); an empty body of any other status is a source that ends at once. */
  ISource *pisMessage;
  int32_t lContentLength;      /* -1 when unknown */
  const char *cpszContentType; /* NULL when not given */
} WebRespInfo;

/* Negative nCode values for requests that got no HTTP response. A failure
 * after the response was delivered ends its body with ISOURCE_ERROR instead. */
#define WEBCODE_HOSTNOTFOUND -1 /* the host name could not be resolved */
#define WEBCODE_REFUSED -2      /* the connection was refused */
#define WEBCODE_TIMEOUT -3      /* connecting or receiving timed out (WEBOPT_CONNECTTIMEOUT) */
#define WEBCODE_RESET -4        /* the connection was reset or closed early */
/* The server's answer was not valid HTTP, or its headers went beyond the
 * limits: more than 1000 lines or 256 KB, every redirect's together, or one
 * line over 100 KB. */
#define WEBCODE_MALFORMED -5
/* Any other failure: a URL that is not http or https, a redirect to another
 * scheme or more than 5 redirects (refused, as the answer itself was valid). */
#define WEBCODE_FAILED -6

typedef struct IWebRespVtbl {
  uint32_t (*AddRef)(IWebResp *po);
  uint32_t (*Release)(IWebResp *po);
  /* The response's information, valid while the response is held. */
  WebRespInfo *(*GetInfo)(IWebResp *po);
} IWebRespVtbl;
struct IWebResp {
  const IWebRespVtbl *pvt;
};

/* Web options: identifier and pointer-size value. */
typedef struct WebOpt {
  int32_t nId;
  void *pVal;
} WebOpt;

#define WEBOPT_END 0
#define WEBOPT_HEADER 0x10002        /* extra request header lines, "Name: value\r\n"... */
#define WEBOPT_HANDLERDATA 0x20002   /* pointer given to the status and header handlers */
#define WEBOPT_STATUSHANDLER 0x20003 /* PFNWEBSTATUS */
#define WEBOPT_HEADERHANDLER 0x20004 /* PFNWEBHEADER */
/* Connect time-out in milliseconds; once connected, also the longest the server
 * may stay silent (a body held back because the reader is behind does not
 * count). Either ends the request with WEBCODE_TIMEOUT, or a delivered body
 * with ISOURCE_ERROR. Without it, curl's connect time-out and no receive one. */
#define WEBOPT_CONNECTTIMEOUT 0x20005

/* Statuses given to the status handler, always from the loop: 2 once as the
 * request starts, 3 for each connection opened, 4 for each request sent, 5 as
 * each answer starts, 6 for each redirect followed (at most 5). 1 is never
 * given: a cancelled request gets no handler calls at all. 7 is never given:
 * nothing is cached. */
#define WEBS_CANCELLED 1
#define WEBS_GETHOSTBYNAME 2
#define WEBS_CONNECT 3
#define WEBS_SENDREQUEST 4
#define WEBS_READRESPONSE 5
#define WEBS_GOTREDIR 6
#define WEBS_CACHEHIT 7

typedef void (*PFNWEBSTATUS)(void *pData, int status, void *unused);
/* name is NULL for the status line; value->psz is the header's value without
 * leading blanks or line end, valid during the call; a folded (continued) line
 * is joined to it with one space. After redirects only the final answer's
 * headers are given. Called from the loop, a few headers per loop task. */
typedef void (*PFNWEBHEADER)(void *pData, const char *name, GetLine *value);

typedef struct IWebVtbl {
  uint32_t (*AddRef)(IWeb *po);
  uint32_t (*Release)(IWeb *po);
  /* Copies the options (up to WEBOPT_END) and applies them to every later request. */
  int (*AddOpt)(IWeb *po, WebOpt *opts);
  /* Starts a request for url. Further arguments: option pairs (int identifier,
   * pointer-size value) ended by a 0 identifier. Returns at once; in every
   * outcome a response with one reference is stored in *ppResp and then cb runs
   * from the loop. Cancelling cb aborts the request and *ppResp is not written. */
  void (*GetResponse)(IWeb *po, IWebResp **ppResp, AEECallback *cb, const char *url, ...);
} IWebVtbl;
struct IWeb {
  const IWebVtbl *pvt;
};

AEE_LAYOUT(sizeof(GetLine) == AEE_PTR + 8 && offsetof(GetLine, nLen) == AEE_PTR &&
               offsetof(GetLine, bTruncated) == AEE_PTR + 4,
           "GetLine: text pointer, 32-bit length, truncation flag");
AEE_LAYOUT(sizeof(WebOpt) == 2 * AEE_PTR && offsetof(WebOpt, pVal) == AEE_PTR,
           "WebOpt: 32-bit identifier, pointer-size value");
AEE_LAYOUT(sizeof(WebRespInfo) == 4 * AEE_PTR && offsetof(WebRespInfo, pisMessage) == AEE_PTR &&
               offsetof(WebRespInfo, lContentLength) == 2 * AEE_PTR &&
               offsetof(WebRespInfo, cpszContentType) == 3 * AEE_PTR,
           "WebRespInfo: code, body, length, type");
AEE_LAYOUT(sizeof(ISourceVtbl) == 4 * AEE_PTR && sizeof(IGetLineVtbl) == 5 * AEE_PTR &&
               sizeof(ISourceUtilVtbl) == 3 * AEE_PTR && sizeof(IWebRespVtbl) == 3 * AEE_PTR &&
               sizeof(IWebVtbl) == 4 * AEE_PTR,
           "the web interfaces' operation tables");

#define ISOURCE_Release(p) ((p)->pvt->Release(p))
#define ISOURCE_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define ISOURCE_Readable(p, cb) ((p)->pvt->Readable((p), (cb)))
#define IGETLINE_Release(p) ((p)->pvt->Release(p))
#define IGETLINE_GetLine(p, l, m) ((p)->pvt->GetLine((p), (l), (m)))
#define IGETLINE_Peekable(p, cb) ((p)->pvt->Peekable((p), (cb)))
#define IGETLINE_Readable(p, cb) ((p)->pvt->Readable((p), (cb)))
#define ISOURCEUTIL_Release(p) ((p)->pvt->Release(p))
#define ISOURCEUTIL_GetLineFromSource(p, s, n, pp) \
  ((p)->pvt->GetLineFromSource((p), (s), (n), (pp)))
#define IWEBRESP_Release(p) ((p)->pvt->Release(p))
#define IWEBRESP_GetInfo(p) ((p)->pvt->GetInfo(p))
#define IWEB_Release(p) ((p)->pvt->Release(p))
#define IWEB_AddOpt(p, o) ((p)->pvt->AddOpt((p), (o)))
#define IWEB_GetResponse(p, args) ((p)->pvt->GetResponse args)

#ifdef __cplusplus
}
#endif

#endif
