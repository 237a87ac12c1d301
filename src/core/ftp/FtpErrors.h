#pragma once

// Every failure the FTP library throws, for callers that tell them apart: each is an FtpError.
#include "ftp/FtpAbortedError.h"
#include "ftp/FtpConnectionLostError.h"
#include "ftp/FtpError.h"
#include "ftp/FtpLocalFileError.h"
#include "ftp/FtpProtocolError.h"
#include "ftp/FtpReplyError.h"
#include "ftp/FtpSocketError.h"
#include "ftp/FtpTlsError.h"
#include "ftp/FtpUsageError.h"
