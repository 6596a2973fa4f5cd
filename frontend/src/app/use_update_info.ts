import { useEffect, useState } from "react";
import { appVersion } from "../constants";
import { afterFirstFrame } from "./after_first_frame";
import { checkForUpdate, type UpdateInfo } from "../update/update_check";

export function useUpdateInfo() {
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    let mounted = true;
    // The request (name lookup, secure connection) waits for the first frame, as other start-up work does.
    const cancel = afterFirstFrame(() => {
      checkForUpdate(appVersion).then((info) => {
        if (mounted) setUpdateInfo(info);
      });
    });
    return () => {
      mounted = false;
      cancel();
    };
    // Once per page load: the manifest is not polled.
  }, []);
  return updateInfo;
}
