import { useEffect, useState } from "react";
import { appVersion } from "../constants";
import { checkForUpdate, type UpdateInfo } from "../update/update_check";

export function useUpdateInfo() {
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    let mounted = true;
    checkForUpdate(appVersion).then((info) => {
      if (mounted) setUpdateInfo(info);
    });
    return () => {
      mounted = false;
    };
    // Once per page load: the manifest is not polled.
  }, []);
  return updateInfo;
}
