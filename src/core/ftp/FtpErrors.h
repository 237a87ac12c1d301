#pragma once

// Every failure the FTP library throws, for callers that tell them apart: each is an FtpError.
#include "ftp/FtpError.h"
#include "ftp/errors/FtpAbortedError.h"
#include "ftp/errors/FtpConnectionLostError.h"
#include "ftp/errors/FtpLocalFileError.h"
#include "ftp/errors/FtpProtocolError.h"
#include "ftp/errors/FtpReplyError.h"
#include "ftp/errors/FtpSocketError.h"
#include "ftp/errors/FtpTlsError.h"
#include "ftp/errors/FtpUsageError.h"
