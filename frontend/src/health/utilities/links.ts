// Outside addresses the utilities page opens in the system browser.
export const windows11DownloadUrl = "https://www.microsoft.com/software-download/windows11";
export const speedTestUrl = "https://www.speedtest.net/";
